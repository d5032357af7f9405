// A temporary unixODBC configuration for tests: odbcinst.ini and odbc.ini
// in a folder of the process's own, with ODBCSYSINI and ODBCINI pointing at
// it while the object lives; the previous contents and variables come back
// afterwards, so objects nest. Never touches /etc or the user's own files.
//
// The folder is the same for every object of a process (made at first use,
// removed at exit): unixODBC keeps the first ODBCSYSINI it reads for the
// rest of the process, so a folder per object would leave it reading a
// removed folder once an earlier object is gone.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace ConnTest {

class TTempOdbcIni {
 public:
  TTempOdbcIni(const std::string& odbcinst, const std::string& odbc) : Directory(ProcessDirectory()) {
    SavedInst = ReadFile(Directory + "/odbcinst.ini");
    SavedOdbc = ReadFile(Directory + "/odbc.ini");
    std::ofstream(Directory + "/odbcinst.ini", std::ios::trunc) << odbcinst;
    std::ofstream(Directory + "/odbc.ini", std::ios::trunc) << odbc;
    Save("ODBCSYSINI", SavedSysIni);
    Save("ODBCINI", SavedIni);
    setenv("ODBCSYSINI", Directory.c_str(), 1);
    setenv("ODBCINI", (Directory + "/odbc.ini").c_str(), 1);
  }
  ~TTempOdbcIni() {
    Restore("ODBCSYSINI", SavedSysIni);
    Restore("ODBCINI", SavedIni);
    Put(Directory + "/odbcinst.ini", SavedInst);
    Put(Directory + "/odbc.ini", SavedOdbc);
  }
  TTempOdbcIni(const TTempOdbcIni&) = delete;
  TTempOdbcIni& operator=(const TTempOdbcIni&) = delete;

  const std::string Directory;

 private:
  static std::string& MadeDirectory() {
    static std::string made;
    return made;
  }
  static void RemoveDirectory() {
    const std::string& dir = MadeDirectory();
    unlink((dir + "/odbcinst.ini").c_str());
    unlink((dir + "/odbc.ini").c_str());
    rmdir(dir.c_str());
  }
  static const std::string& ProcessDirectory() {
    static const pid_t owner = getpid();
    std::string& dir = MadeDirectory();
    if (dir.empty()) {
      char pattern[] = "/tmp/brelix-odbcini-XXXXXX";
      const char* made = mkdtemp(pattern);
      dir = made != nullptr ? made : "";
      std::atexit([] {
        if (getpid() == owner) RemoveDirectory();
      });
    }
    return dir;
  }
  static std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Put(const std::string& path, const std::optional<std::string>& content) {
    if (content)
      std::ofstream(path, std::ios::trunc | std::ios::binary) << *content;
    else
      unlink(path.c_str());
  }
  static void Save(const char* name, std::optional<std::string>& saved) {
    if (const char* value = std::getenv(name)) saved = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& saved) {
    if (saved)
      setenv(name, saved->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> SavedInst;
  std::optional<std::string> SavedOdbc;
  std::optional<std::string> SavedSysIni;
  std::optional<std::string> SavedIni;
};

}  // namespace ConnTest
