// firebirdodbcsetup: the setup program that registers the driver.
//
// Run by the superuser with "-i <directory>", it registers the driver library
// that lies beside the program in "odbcinst.ini" and a default data source in
// "odbc.ini" of that directory, through unixODBC's installer library (loaded
// at run time like the driver loads it); "-v" prints the version line and
// "-h" (or no option) the help text.
//
// TSetupNames holds the names derived once from the program's own file name
// and the driver information; TODBCSetupInstaller directs the installer
// library at one directory and writes profile strings; TODBCSetup is the
// application object (option check, one run, exit status).
//
// Guarantees:
// - No library is loaded to learn whether the driver is installed: the file
//   that is registered, program directory + "/" + library name, is looked up
//   (not opened, not executed) before anything else, so what is registered
//   exists when the program registers it.
// - The INI files are touched only after the option check, the superuser
//   check (real user id 0) and the directory check have passed.
// - An existing data source of the default name keeps its keys; only its
//   entry in "ODBC Data Sources" is rewritten.
// - Every error prints its message and gives a non-zero exit status; the
//   version, the help and a completed registration give 0.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <ostream>
#include <string>
#include <vector>

#include "driver/ODBC_DSN.h"

class TODBCDriverInfo;

// The values the program computes once at start.
struct TSetupNames {
  // The program file name without its directory and with the first
  // "odbcsetup" (any case) removed: "firebird" for firebirdodbcsetup.
  std::string DbmsWord;
  // The directory of the program file, without a final "/" ("/" for the
  // root).
  std::string ProgramDirectory;
  // "libbrelixodbc" + DbmsWord in lower case + "." + DriverVersion + ".so".
  std::string LibraryName;
  std::string DriverVersion;
  std::string DbmsName;
  // "ODBC Driver for " + DbmsName.
  std::string DriverText;
  // "Brelix " + DriverText: the driver's name in the INI files.
  std::string DriverName;
  // "Brelix ODBC <DbmsName> Setup".
  std::string Title;

  static TSetupNames Compute(const std::string& programFile, const TODBCDriverInfo& info);
  // The driver file that is checked and registered.
  std::string LibraryFile() const;
};

// unixODBC's installer library, directed at one configuration directory
// (its system path) in system-DSN mode. Failures raise Exception with a
// message that starts with "error: ".
class TODBCSetupInstaller : public TODBCLibLoader {
 public:
  using TSQLSetConfigMode = BOOL (*)(UWORD);
  using TSQLWritePrivateProfileString = BOOL (*)(const char*, const char*, const char*, const char*);
  using TSQLGetPrivateProfileString = int (*)(const char*, const char*, const char*, char*, int, const char*);
  using TSQLInstallerError = SQLRETURN (*)(WORD, DWORD*, char*, WORD, WORD*);

  // Points ODBCSYSINI at directory before the library is loaded (the library
  // reads the path once), loads it and selects system-DSN mode.
  void Open(const std::string& directory);
  // Adds key to section of file ("odbcinst.ini" or "odbc.ini") or replaces
  // its value; a missing file is created.
  void WriteString(const char* file, const std::string& section, const std::string& key, const std::string& value);
  // The section of file exists and holds at least one key.
  bool SectionHasKeys(const char* file, const std::string& section);

 protected:
  void BindFunctions() override;
  std::string GetLibraryName() const override;
  std::string GetLibraryPath() const override { return std::string(); }

 private:
  // The installer library adds to a file but does not create a missing
  // "odbc.ini": an empty file is created first.
  void CreateIfMissing(const char* file);
  // The installer's first error text, or a general one.
  std::string LastError();

  std::string FDirectory;
  TSQLSetConfigMode SQLSetConfigMode = nullptr;
  TSQLWritePrivateProfileString SQLWritePrivateProfileString = nullptr;
  TSQLGetPrivateProfileString SQLGetPrivateProfileString = nullptr;
  TSQLInstallerError SQLInstallerError = nullptr;
};

// The application object: checks the command line and runs one command.
class TODBCSetup {
 public:
  // The data source registered by "-i".
  static constexpr const char* DataSourceName = "BRELIX_FIREBIRD";
  static constexpr const char* OdbcInstIni = "odbcinst.ini";
  static constexpr const char* OdbcIni = "odbc.ini";

  // args: the command-line words after the program name; out receives every
  // message.
  TODBCSetup(const TSetupNames& names, std::vector<std::string> args, std::ostream& out);
  virtual ~TODBCSetup() = default;
  TODBCSetup(const TODBCSetup&) = delete;
  TODBCSetup& operator=(const TODBCSetup&) = delete;

  // Runs DoRun once; an exception's message is printed and counts as an
  // error. Terminated afterwards in every case.
  void Run();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // 0 after the version, the help or a registration; 1 after any error.
  int ExitCode() const { return FExitCode; }

  // The option parser's message for the first word that is not an option of
  // the tables, or an argument attached ("=") to a long option; empty when
  // the command line is valid. Options take no argument.
  std::string CheckOptions(const std::string& shortOptions, const std::vector<std::string>& longOptions) const;
  // A word "-<shortName>" (also within a group such as "-vh") or
  // "--<longName>" (with or without "=value") is present.
  bool HasOption(char shortName, const std::string& longName) const;
  // The value of the first such option: for the short form the next word
  // unless that is missing or starts with "-"; for the long form the text
  // after "=".
  std::string GetOptionValue(char shortName, const std::string& longName) const;

  std::string Title;

 protected:
  virtual void DoRun();

 private:
  void WriteLine(const std::string& text);
  void Fail(const std::string& message);
  // Real user id 0; otherwise prints the refusal.
  bool CheckSuperUser();
  void WriteDriver(TODBCSetupInstaller& installer);
  void WriteDataSource(TODBCSetupInstaller& installer);
  std::string UsageText() const;

  const TSetupNames& Names;
  std::vector<std::string> Args;
  std::ostream& Out;
  bool FTerminated = false;
  int FExitCode = 0;
};

// The program: computes the names from programFile, checks that the driver
// file lies beside it, then runs TODBCSetup on args. Returns the exit status.
int RunFirebirdOdbcSetup(const std::string& programFile, const std::vector<std::string>& args, std::ostream& out);
