// Helpers shared by the test executables of every layer.
#pragma once

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtl/FormatSettings.h"

namespace TestSupport {

// The source tree's root (data files, scripts, tests/lsan.supp) and the
// build tree's root (the driver library, the programs and libraries the
// tests run or preload): BRELIX_SOURCE_DIR and BRELIX_BINARY_DIR from the
// environment, else the trees the test main was built from (TestMain.cpp).
// Callable before main. The paths are compiled into the test main alone,
// so that no other test object depends on where the trees lie.
std::string SourceDir();
std::string BinaryDir();
// The LeakSanitizer suppressions of the test processes (tests/lsan.supp).
inline std::string LsanSuppressions() { return SourceDir() + "/tests/lsan.supp"; }

// Whether a missing test peer (openssl, gnutls-cli, lighttpd, the Firebird
// server ...) must fail the test rather than skip it: set where peers are
// installed, as in CI (BRELIX_PEERS_REQUIRED, BRELIX_FB_REQUIRED or CI set
// and not "0").
inline bool PeersRequired() {
  for (const char* name : {"BRELIX_PEERS_REQUIRED", "BRELIX_FB_REQUIRED", "CI"}) {
    const char* v = std::getenv(name);
    if (v && *v && std::string(v) != "0") return true;
  }
  return false;
}

// Whether this program is built with ThreadSanitizer (the driver's TSan
// build, scripts/test.sh), whose run-time does work of its own inside some
// calls (building and suppressing a report): a bound in wall time that a
// product call promises is checked in the other builds only.
#if defined(__SANITIZE_THREAD__)
#define BRELIX_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRELIX_TEST_TSAN 1
#endif
#endif
#ifdef BRELIX_TEST_TSAN
constexpr bool ThreadSanitizerBuild = true;
#else
constexpr bool ThreadSanitizerBuild = false;
#endif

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

// Sets an environment variable for one scope (value null: unset) and
// restores the earlier state when the scope ends, also when an assertion
// left it early.
class TEnvScope {
 public:
  TEnvScope(const char* name, const char* value) : Name(name) {
    const char* old = std::getenv(name);
    HadOld = old != nullptr;
    if (HadOld) Old = old;
    Set(value);
  }
  ~TEnvScope() { Set(HadOld ? Old.c_str() : nullptr); }
  TEnvScope(const TEnvScope&) = delete;
  TEnvScope& operator=(const TEnvScope&) = delete;

  // Another value inside the same scope (null: unset).
  void Set(const char* value) {
    if (value)
      setenv(Name.c_str(), value, 1);
    else
      unsetenv(Name.c_str());
  }

 private:
  std::string Name;
  bool HadOld = false;
  std::string Old;
};

// Publishes other default format settings for one scope and the earlier
// ones again when it ends, also when an assertion left it early.
class TFormatSettingsScope {
 public:
  explicit TFormatSettingsScope(const TFormatSettings& settings) : Saved(DefaultFormatSettings()) {
    SetDefaultFormatSettings(settings);
  }
  ~TFormatSettingsScope() { SetDefaultFormatSettings(Saved); }
  TFormatSettingsScope(const TFormatSettingsScope&) = delete;
  TFormatSettingsScope& operator=(const TFormatSettingsScope&) = delete;

 private:
  TFormatSettings Saved;
};

// The whitespace-separated fields of each line of tests/data/<relPath>,
// skipping empty lines and lines starting with '#'. Empty when the file is
// missing (callers assert on the row count).
inline std::vector<std::vector<std::string>> ReadDataTable(const std::string& relPath) {
  std::ifstream in(SourceDir() + "/tests/data/" + relPath);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace TestSupport

// In a test or its SetUp: when condition is false (a peer is missing or
// could not make its files), fails the test where peers are required
// (TestSupport::PeersRequired) and skips it elsewhere, with the reason.
#define REQUIRE_PEER(condition, reason)                    \
  do {                                                     \
    if (!(condition)) {                                    \
      if (TestSupport::PeersRequired()) FAIL() << reason;  \
      GTEST_SKIP() << reason;                              \
    }                                                      \
  } while (false)
