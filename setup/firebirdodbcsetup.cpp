// The setup program: names, installer calls, options and the program's main.
#include "setup/firebirdodbcsetup.h"

#include <fcntl.h>
#include <odbcinst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>

#include "access/AccessModules.h"
#include "access/JWAccess.h"
#include "access/JWConnectionString.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "driver/DriverModules.h"
#include "driver/ODBC_Consts.h"
#include "firebird/FirebirdModules.h"
#include "memdata/MemdataModules.h"
#include "odbc_firebird/ODBC_Firebird.h"
#include "odbc_firebird/ODBC_InterbaseCommonConnectionString.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/ModuleList.h"
#include "rtl/RtlModules.h"
#include "typemap/TypemapModules.h"

namespace {

// ---- What the program takes from the Firebird driver ----
// The driver's identity and the builder whose defaults fill a new data
// source: the Firebird driver's own classes.

const TODBCDriverInfo& SetupDriverInfo() { return TODBCFirebirdDriverInfo::Instance(); }

// The connection-string builder of a Firebird connection with callbacks that
// do nothing: the ODBC keys, then the Firebird keys of its extended builder.
std::unique_ptr<TConnectionStringBuilder> CreateDataSourceBuilder() {
  // Reads through the callbacks give Null and writes are dropped, so no stored setting can reach
  // the builder. WriteDataSource therefore asks GetParamDefault for its values.
  return TODBCCustomInterBaseConnectionStringBuilder::Class().Create([](int) { return Variant::Null(); },
                                                                     [](int, const Variant&) {}, nullptr);
}

// The modules the builder needs, lowest layer first.
TModuleEntries SetupModules() {
  TModuleEntries all;
  // The braced list keeps the temporary entry lists alive for the whole loop, so the references
  // stay valid. The layers are joined in the order written, which is the order main hands to
  // StartModules.
  for (const TModuleEntries& layer : {RtlModules(), BaseModules(), CryptoModules(), MemdataModules(), TypemapModules(),
                                      AccessModules(), DriverModules(), FirebirdModules()})
    all.insert(all.end(), layer.begin(), layer.end());
  return all;
}

// Property codes of the keys a new data source gets, in the builder's order.
bool IsDataSourceKey(int propCode) {
  using namespace JWProps;
  return propCode == prServer || propCode == prPort || propCode == prDatabase || propCode == prUsername ||
         propCode == prPassword;
}

// Kept in lower case because Compute searches for it in a lower-cased copy of the file name.
constexpr const char* ProgramSuffix = "odbcsetup";
// Also passed as a WORD in LastError, so it must stay below 65536.
constexpr int ProfileBufferSize = 4096;

// A path without a slash is returned whole; one that ends in a slash gives an empty name.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives "." for a bare file name and "/" for a file in the root, so the result is never empty:
// "/opt/x/setup" gives "/opt/x" and "/setup" gives "/".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// stat follows symbolic links, so a link to a regular file counts. A path that cannot be examined
// gives false, just like a missing one.
bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The file of the running program (symbolic links resolved), or argv[0]'s
// text when the system does not tell.
std::string ProgramFile(const char* argv0) {
  std::string buffer(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", &buffer[0], buffer.size());
  // readlink adds no terminating zero and cuts long targets silently. A result that fills the
  // buffer may be incomplete, so it is dropped in favour of argv[0].
  if (length > 0 && static_cast<std::size_t>(length) < buffer.size()) return buffer.substr(0, length);
  return argv0 != nullptr ? argv0 : "";
}

}  // namespace

// ---- TSetupNames ----

TSetupNames TSetupNames::Compute(const std::string& programFile, const TODBCDriverInfo& info) {
  TSetupNames names;
  names.DbmsWord = FileNameOf(programFile);
  // The search runs on a lower-cased copy and the position found is applied to the original
  // spelling. For "/opt/x/firebirdodbcsetup" the suffix is found at 8, its 9 characters are erased
  // and "firebird" remains. A name without the suffix is kept whole.
  const std::size_t at = LowerCaseStr(names.DbmsWord).find(ProgramSuffix);
  if (at != std::string::npos) names.DbmsWord.erase(at, std::char_traits<char>::length(ProgramSuffix));
  names.ProgramDirectory = DirectoryOf(programFile);
  names.DriverVersion = info.GetVersion();
  // The library name follows the program's own file name, not the driver's data: "firebird" with
  // version V gives "libbrelixodbcfirebird.V.so". Renaming the program therefore changes which
  // library is looked for and registered.
  names.LibraryName = "libbrelixodbc" + LowerCaseStr(names.DbmsWord) + "." + names.DriverVersion + ".so";
  names.DbmsName = info.GetDbmsName();
  names.DriverText = info.GetProductText();
  names.DriverName = info.GetDescription();
  names.Title = FormatStr("Brelix ODBC %s Setup", names.DbmsName.c_str());
  return names;
}

std::string TSetupNames::LibraryFile() const {
  // The root directory is replaced by an empty string so that the path starts with one slash, not
  // two.
  return (ProgramDirectory == "/" ? std::string() : ProgramDirectory) + "/" + LibraryName;
}

// ---- TODBCSetupInstaller ----

void TODBCSetupInstaller::Open(const std::string& directory) {
  TLock lock(Lock);
  FDirectory = directory;
  // ODBCSYSINI tells the installer library where the system ini files are, so it is set before the
  // library is loaded or called.
  if (setenv("ODBCSYSINI", directory.c_str(), 1) != 0)
    throw Exception("error: cannot select the odbc datasource path " + directory);
  if (CheckLoaded() == nullptr) throw Exception("error: cannot load the ODBC installer library " + LibraryFileName());
  // SQLInstallerError is not demanded here, because LastError has a fixed text to fall back on.
  if (SQLSetConfigMode == nullptr || SQLWritePrivateProfileString == nullptr || SQLGetPrivateProfileString == nullptr)
    throw Exception("error: the ODBC installer library " + LibraryName() + " lacks a required function");
  // System mode sends the odbc.ini entries to the system file in the chosen directory, not to the
  // calling user's own file.
  if (!SQLSetConfigMode(ODBC_SYSTEM_DSN)) throw Exception("error: " + LastError());
}

void TODBCSetupInstaller::WriteString(const char* file, const std::string& section, const std::string& key,
                                      const std::string& value) {
  // CreateIfMissing and LastError take no lock themselves; they run under the one held here or in
  // Open.
  TLock lock(Lock);
  // Fails unless Open has run, since both the function pointer and the directory come from there.
  if (SQLWritePrivateProfileString == nullptr || FDirectory.empty())
    throw Exception("error: the ODBC installer library is not open");
  CreateIfMissing(file);
  if (!SQLWritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), file))
    throw Exception(FormatStr("error: cannot write %s/%s: %s", FDirectory.c_str(), file, LastError().c_str()));
}

bool TODBCSetupInstaller::SectionHasKeys(const char* file, const std::string& section) {
  TLock lock(Lock);
  if (SQLGetPrivateProfileString == nullptr) throw Exception("error: the ODBC installer library is not open");
  std::string buffer(static_cast<std::size_t>(ProfileBufferSize), '\0');
  // With no key named, the answer is the section's key list.
  return SQLGetPrivateProfileString(section.c_str(), nullptr, "", &buffer[0], ProfileBufferSize, file) > 0;
}

void TODBCSetupInstaller::BindFunctions() {
  SQLSetConfigMode = reinterpret_cast<TSQLSetConfigMode>(BindFunction("SQLSetConfigMode"));
  SQLWritePrivateProfileString =
      reinterpret_cast<TSQLWritePrivateProfileString>(BindFunction("SQLWritePrivateProfileString"));
  SQLGetPrivateProfileString =
      reinterpret_cast<TSQLGetPrivateProfileString>(BindFunction("SQLGetPrivateProfileString"));
  SQLInstallerError = reinterpret_cast<TSQLInstallerError>(BindFunction("SQLInstallerError"));
}

std::string TODBCSetupInstaller::GetLibraryName() const {
  return FLibraryName.empty() ? TODBCDSN::DefaultLibraryName : FLibraryName;
}

void TODBCSetupInstaller::CreateIfMissing(const char* file) {
  const std::string path = FDirectory + "/" + file;
  struct stat info {};
  // Only a name reported as absent is created; after any other stat error the file is left alone.
  // A failed creation is not reported here either: the write that follows in WriteString raises
  // the error.
  if (stat(path.c_str(), &info) == 0 || errno != ENOENT) return;
  // O_EXCL: a name that exists in any form (a dangling link included) is
  // left to the installer library to report.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

std::string TODBCSetupInstaller::LastError() {
  if (SQLInstallerError != nullptr) {
    std::string buffer(static_cast<std::size_t>(ProfileBufferSize), '\0');
    DWORD code = 0;
    WORD length = 0;
    // Record 1 is the first error of the last installer call, so this must be called before
    // another installer function is.
    if (SQL_SUCCEEDED(SQLInstallerError(1, &code, &buffer[0], static_cast<WORD>(ProfileBufferSize), &length))) {
      // The reported length can exceed what was stored when the text was cut. With 4096 bytes at
      // most 4095 are kept, leaving out the terminating zero.
      buffer.resize(std::min<std::size_t>(length, buffer.size() - 1));
      if (!buffer.empty()) return buffer;
    }
  }
  return "the ODBC installer library reported an error";
}

// ---- TODBCSetup ----

TODBCSetup::TODBCSetup(const TSetupNames& names, std::vector<std::string> args, std::ostream& out)
    : Names(names), Args(std::move(args)), Out(out) {}

void TODBCSetup::WriteLine(const std::string& text) { Out << text << '\n'; }

// Prints the message and sets the exit code but does not stop the flow, so callers return by
// themselves.
void TODBCSetup::Fail(const std::string& message) {
  WriteLine(message);
  FExitCode = 1;
}

void TODBCSetup::Run() {
  try {
    // Errors raised by the installer calls end up here as a printed message and exit code 1,
    // instead of leaving the program.
    DoRun();
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  Out.flush();
  Terminate();
}

// Returns the text of the first error, or an empty string when the words are acceptable. Positions
// count from 1, as in argv. Words without a leading dash are skipped, which lets the path after -i
// pass.
std::string TODBCSetup::CheckOptions(const std::string& shortOptions,
                                     const std::vector<std::string>& longOptions) const {
  for (std::size_t i = 0; i < Args.size(); ++i) {
    const std::string& word = Args[i];
    const int position = static_cast<int>(i) + 1;
    if (word.empty() || word[0] != '-') continue;
    if (word.size() < 2) return FormatStr("Invalid option at position %d: \"%s\"", position, word.c_str());
    if (word[1] == '-') {
      std::string name = word.substr(2);
      const std::size_t equals = name.find('=');
      const bool hasArgument = equals != std::string::npos;
      if (hasArgument) name.erase(equals);
      // The name is checked before the argument, so an unknown name is reported as invalid even
      // when it carries "=".
      bool known = false;
      for (const std::string& option : longOptions) known = known || option == name;
      if (!known) return FormatStr("Invalid option at position %d: \"%s\"", position, name.c_str());
      if (hasArgument) return FormatStr("Option at position %d does not allow an argument: %s", position, name.c_str());
      continue;
    }
    // Letters may be grouped, and each is checked: "-vx" as the first word reports "x" at position
    // 1.
    for (std::size_t j = 1; j < word.size(); ++j)
      if (shortOptions.find(word[j]) == std::string::npos)
        return FormatStr("Invalid option at position %d: \"%c\"", position, word[j]);
  }
  return std::string();
}

bool TODBCSetup::HasOption(char shortName, const std::string& longName) const {
  for (const std::string& word : Args) {
    if (word.size() < 2 || word[0] != '-') continue;
    if (word[1] == '-') {
      // Comparing one character beyond the name, against "=", keeps longer names apart: for
      // "init", "--init=a" matches and "--initial" does not.
      if (word.compare(2, std::string::npos, longName) == 0 ||
          word.compare(2, longName.size() + 1, longName + "=") == 0)
        return true;
    } else if (word.find(shortName, 1) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The first word that names the option decides the result; later repeats are not looked at.
std::string TODBCSetup::GetOptionValue(char shortName, const std::string& longName) const {
  for (std::size_t i = 0; i < Args.size(); ++i) {
    const std::string& word = Args[i];
    if (word.size() < 2 || word[0] != '-') continue;
    if (word[1] == '-') {
      if (word.compare(2, std::string::npos, longName) == 0) return std::string();
      // The 3 stands for the two dashes and the "=": with "init" the value starts at index 7.
      if (word.compare(2, longName.size() + 1, longName + "=") == 0) return word.substr(longName.size() + 3);
    } else if (word.find(shortName, 1) != std::string::npos) {
      // The next word is taken as the value unless it is empty or looks like an option, so "-i -v"
      // gives an empty value.
      if (i + 1 < Args.size() && !Args[i + 1].empty() && Args[i + 1][0] != '-') return Args[i + 1];
      return std::string();
    }
  }
  return std::string();
}

bool TODBCSetup::CheckSuperUser() {
  // Tests the real user id, not the effective one.
  if (getuid() == 0) return true;
  Fail("error: requested operation requires superuser privilege");
  return false;
}

std::string TODBCSetup::UsageText() const {
  return FormatStr(
      "Usage: %sodbcsetup [OPTIONS]...\r\n"
      "\t-i, --init <odbc datasource path>\tinit odbc/odbcinst.ini files (requires superuser privilege)\r\n"
      "\t-v, --version\t\t\tdisplay version information\r\n"
      "\t-h, --help\t\t\tdisplay this help",
      LowerCaseStr(Names.DbmsName).c_str());
}

void TODBCSetup::DoRun() {
  // The letters and names here must match those tested below. A bad option stops everything else,
  // init comes before version when both are given, and both -h and an empty command line reach the
  // usage text.
  const std::string error = CheckOptions("ivh", {"init", "version", "help"});
  if (!error.empty()) {
    Fail(error);
  } else if (HasOption('i', "init")) {
    // Checked before the path, so an ordinary user sees the privilege message whatever path was
    // given.
    if (!CheckSuperUser()) return;
    const std::string directory = GetOptionValue('i', "init");
    if (directory.empty() || !IsDirectory(directory)) {
      Fail("error: invalid odbc datasource path");
      return;
    }
    TODBCSetupInstaller installer;
    installer.Open(directory);
    // The driver is registered first because the data source refers to it by name.
    WriteDriver(installer);
    WriteDataSource(installer);
  } else if (HasOption('v', "version")) {
    WriteLine(Title + ": " + Names.DriverVersion);
  } else {
    WriteLine(Title + "\r\n");
    WriteLine(UsageText());
  }
}

void TODBCSetup::WriteDriver(TODBCSetupInstaller& installer) {
  installer.WriteString(OdbcInstIni, "ODBC Drivers", Names.DriverName, "installed");
  // The section name must equal the key written under "ODBC Drivers", since that is how the driver
  // manager finds the library file.
  installer.WriteString(OdbcInstIni, Names.DriverName, "Driver", Names.LibraryFile());
}

void TODBCSetup::WriteDataSource(TODBCSetupInstaller& installer) {
  installer.WriteString(OdbcIni, "ODBC Data Sources", DataSourceName, Names.DriverName);
  // A data source of that name that has keys is left as it is.
  if (installer.SectionHasKeys(OdbcIni, DataSourceName)) return;
  installer.WriteString(OdbcIni, DataSourceName, "Driver", Names.DriverName);
  std::unique_ptr<TConnectionStringBuilder> builder = CreateDataSourceBuilder();
  for (const TConnectionStringParam* param : builder->GetAllParams()) {
    if (!IsDataSourceKey(param->PropCode)) continue;
    installer.WriteString(OdbcIni, DataSourceName, param->Name,
                          builder->ConvertVariantToStr(*param, builder->GetParamDefault(*param)));
  }
}

// ---- The program ----

int RunFirebirdOdbcSetup(const std::string& programFile, const std::vector<std::string>& args, std::ostream& out) {
  const TSetupNames names = TSetupNames::Compute(programFile, SetupDriverInfo());
  // Only looked up: a library is never loaded to find out whether it is
  // there, and the one checked is the one registered.
  if (!IsRegularFile(names.LibraryFile())) {
    out << "error: " << names.DriverText << " is not installed or " << names.LibraryName << " file not found\n";
    out.flush();
    return 1;
  }
  TODBCSetup application(names, args, out);
  // Set before Run, because the version and help output print Title.
  application.Title = names.Title;
  application.Run();
  return application.ExitCode();
}

int main(int argc, char** argv) {
  // Modules are started before anything asks for the driver information or the builder, and
  // stopped once the run has returned and its objects are gone.
  StartModules(SetupModules());
  // Leaves out the program name: argc 3 gives two words. With argc 0 both ends equal argv and the
  // list is empty.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  const int status = RunFirebirdOdbcSetup(ProgramFile(argc > 0 ? argv[0] : nullptr), args, std::cout);
  StopModules();
  return status;
}
