// A temporary unixODBC configuration for tests: a fresh directory holding
// odbcinst.ini and odbc.ini, with ODBCSYSINI and ODBCINI pointing at it while
// the object lives (the previous values come back afterwards). Never touches
// /etc or the user's own files.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace ConnTest {

class TTempOdbcIni {
 public:
  TTempOdbcIni(const std::string& odbcinst, const std::string& odbc) {
    char pattern[] = "/tmp/brelix-odbcini-XXXXXX";
    const char* made = mkdtemp(pattern);
    Directory = made != nullptr ? made : "";
    std::ofstream(Directory + "/odbcinst.ini") << odbcinst;
    std::ofstream(Directory + "/odbc.ini") << odbc;
    Save("ODBCSYSINI", SavedSysIni);
    Save("ODBCINI", SavedIni);
    setenv("ODBCSYSINI", Directory.c_str(), 1);
    setenv("ODBCINI", (Directory + "/odbc.ini").c_str(), 1);
  }
  ~TTempOdbcIni() {
    Restore("ODBCSYSINI", SavedSysIni);
    Restore("ODBCINI", SavedIni);
    unlink((Directory + "/odbcinst.ini").c_str());
    unlink((Directory + "/odbc.ini").c_str());
    rmdir(Directory.c_str());
  }
  TTempOdbcIni(const TTempOdbcIni&) = delete;
  TTempOdbcIni& operator=(const TTempOdbcIni&) = delete;

  std::string Directory;

 private:
  static void Save(const char* name, std::optional<std::string>& saved) {
    if (const char* value = std::getenv(name)) saved = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& saved) {
    if (saved)
      setenv(name, saved->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> SavedSysIni;
  std::optional<std::string> SavedIni;
};

}  // namespace ConnTest
