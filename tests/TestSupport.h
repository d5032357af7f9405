// Helpers shared by the test executables of every layer.
#pragma once

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The whitespace-separated fields of each line of tests/data/<relPath>,
// skipping empty lines and lines starting with '#'. Empty when the file is
// missing (callers assert on the row count).
inline std::vector<std::vector<std::string>> ReadDataTable(const std::string& relPath) {
  std::ifstream in(std::string(BRELIX_SOURCE_DIR) + "/tests/data/" + relPath);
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
