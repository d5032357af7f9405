// Tests of the setup program: the built program runs as a separate process
// in temporary folders (configuration folder, working folder, copies of the
// program), and unixODBC's own tools read what it registered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/firebird/FirebirdTestServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The built program and library, BRELIX_SETUP_PROGRAM and
// BRELIX_PLANTED_LIBRARY being their paths in the build tree.
const std::string SetupProgram = TestSupport::BinaryDir() + "/" BRELIX_SETUP_PROGRAM;
const std::string PlantedLibrary = TestSupport::BinaryDir() + "/" BRELIX_PLANTED_LIBRARY;
const std::string DriverName = "Brelix ODBC Driver for Firebird";
const std::string LibraryName = "libbrelixodbcfirebird.3.6.1.so";
const std::string Usage =
    "Usage: firebirdodbcsetup [OPTIONS]...\r\n"
    "\t-i, --init <odbc datasource path>\tinit odbc/odbcinst.ini files (requires superuser privilege)\r\n"
    "\t-v, --version\t\t\tdisplay version information\r\n"
    "\t-h, --help\t\t\tdisplay this help\n";
const std::string Help = "Brelix ODBC Firebird Setup\r\n\n" + Usage;
const std::string Version = "Brelix ODBC Firebird Setup: 3.6.1\n";
const std::string InvalidPath = "error: invalid odbc datasource path\n";
const std::string NotSuperUser = "error: requested operation requires superuser privilege\n";

bool IsRoot() { return getuid() == 0; }

// A folder removed with its contents at the end of the test; readable and
// searchable by every user (a test may run the program as another user).
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (fs::temp_directory_path() / "brelix-setup-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    Path = pattern;
    fs::permissions(Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  ~TTempDir() {
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::string operator/(const std::string& name) const { return (fs::path(Path) / name).string(); }

  std::string Path;
};

struct TRunResult {
  int Status = -1;
  std::string Output;
};

// Runs program (a path, or a name looked up in PATH) with args in folder
// cwd, with the environment plus the NAME=VALUE items of env; its standard
// output is collected, its standard error goes to the test's. asNobody runs
// it under the user and group "nobody" (the caller must be root).
TRunResult RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env = {}, bool asNobody = false) {
  std::vector<std::string> environment;
  for (char** item = environ; *item != nullptr; ++item) {
    const std::string text = *item;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& extra : env) replaced = replaced || extra.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& item : environment) envp.push_back(&item[0]);
  envp.push_back(nullptr);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipeFds[1]);
  TRunResult result;
  char buffer[4096];
  ssize_t count;
  while ((count = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.Output.append(buffer, count);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// An INI file as sections of (key, value) pairs in file order.
using TIniSection = std::vector<std::pair<std::string, std::string>>;
using TIniFile = std::map<std::string, TIniSection>;

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

TIniFile ReadIni(const std::string& path) {
  TIniFile ini;
  std::istringstream in(ReadFile(path));
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      ini[section];
      continue;
    }
    const std::size_t equals = line.find('=');
    ini[section].emplace_back(Trim(line.substr(0, equals)),
                              equals == std::string::npos ? std::string() : Trim(line.substr(equals + 1)));
  }
  return ini;
}

// The program's folder, where the driver library lies under both names.
std::string ProgramDirectory() { return fs::path(SetupProgram).parent_path().string(); }

class SetupProgramTest : public ::testing::Test {
 protected:
  // Every run: unixODBC's paths point into the test's own folder, never at
  // /etc or the user's files; leaks inside third-party libraries are
  // suppressed by library name as in the test processes.
  std::vector<std::string> Environment() const {
    return {"ODBCSYSINI=" + Config.Path, "ODBCINI=" + (Config / "odbc.ini"),
            "LSAN_OPTIONS=suppressions=" + TestSupport::LsanSuppressions()};
  }
  TRunResult RunSetup(const std::vector<std::string>& args) {
    return RunProcess(SetupProgram, args, Work.Path, Environment());
  }
  TRunResult OdbcInst(const std::vector<std::string>& args) {
    return RunProcess("odbcinst", args, Work.Path, Environment());
  }

  // A copy of the program in its own folder under file name name.
  std::string CopyProgram(const TTempDir& folder, const std::string& name) const {
    const std::string copy = folder / name;
    fs::copy_file(SetupProgram, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
  }

  bool ConfigTouched() const { return fs::exists(Config / "odbc.ini") || fs::exists(Config / "odbcinst.ini"); }

  TTempDir Config;  // the odbc datasource path
  TTempDir Work;    // the working folder of every run
};

struct TOptionCase {
  std::vector<std::string> Args;
  std::string Output;
  bool Success;
};

// Options that never touch a file: version, help and the option parser's
// messages.
TEST_F(SetupProgramTest, OptionsAndMessages) {
  const std::vector<TOptionCase> cases = {
      {{"-v"}, Version, true},
      {{"--version"}, Version, true},
      {{"-v", "-h"}, Version, true},
      {{"-h", "-v"}, Version, true},
      {{"-hv"}, Version, true},
      {{"-h"}, Help, true},
      {{"--help"}, Help, true},
      {{}, Help, true},
      {{"extra", "words"}, Help, true},
      {{"-x"}, "Invalid option at position 1: \"x\"\n", false},
      {{"-v", "--bogus"}, "Invalid option at position 2: \"bogus\"\n", false},
      {{"-v", "--bogus=1"}, "Invalid option at position 2: \"bogus\"\n", false},
      {{"-vq"}, "Invalid option at position 1: \"q\"\n", false},
      {{"-h", "word", "-I"}, "Invalid option at position 3: \"I\"\n", false},
      {{"--init=/etc"}, "Option at position 1 does not allow an argument: init\n", false},
      {{"-v", "--version=2"}, "Option at position 2 does not allow an argument: version\n", false},
  };
  for (const TOptionCase& c : cases) {
    std::string words;
    for (const std::string& arg : c.Args) words += " " + arg;
    SCOPED_TRACE("firebirdodbcsetup" + words);
    const TRunResult result = RunSetup(c.Args);
    EXPECT_EQ(result.Output, c.Output);
    if (c.Success)
      EXPECT_EQ(result.Status, 0);
    else
      EXPECT_NE(result.Status, 0);
  }
  EXPECT_FALSE(ConfigTouched());
}

// -i with nothing usable as the configuration folder (after the superuser
// check, so only as root).
TEST_F(SetupProgramTest, InvalidDataSourcePath) {
  if (!IsRoot()) GTEST_SKIP() << "registration needs the superuser";
  WriteFile(Work / "plain-file", "x");
  const std::vector<std::vector<std::string>> cases = {
      {"-i"},       {"-i", "-v"}, {"-i", Work / "plain-file"}, {"-i", Work / "missing"}, {"--init", Config.Path},
      {"-v", "-i"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const TRunResult result = RunSetup(args);
    EXPECT_EQ(result.Output, InvalidPath);
    EXPECT_NE(result.Status, 0);
  }
  EXPECT_FALSE(ConfigTouched());
}

// Registration by another user is refused before anything is written. As
// root the program runs as "nobody" (a copy in a folder everyone may read,
// with a stand-in driver file beside it).
TEST_F(SetupProgramTest, RegistrationNeedsSuperUser) {
  TTempDir programFolder;
  const std::string program = CopyProgram(programFolder, "firebirdodbcsetup");
  WriteFile(programFolder / LibraryName, "");
  fs::permissions(Config.Path, fs::perms::all);
  const TRunResult result = RunProcess(program, {"-i", Config.Path}, Work.Path, Environment(), IsRoot());
  EXPECT_EQ(result.Output, NotSuperUser);
  EXPECT_NE(result.Status, 0);
  EXPECT_FALSE(ConfigTouched());
}

// The registration as unixODBC sees it: the driver and the data source with
// the five keys of a new data source, the driver file beside the program.
TEST_F(SetupProgramTest, RegistersDriverAndDataSource) {
  if (!IsRoot()) GTEST_SKIP() << "registration needs the superuser";
  const TRunResult result = RunSetup({"-i", Config.Path});
  EXPECT_EQ(result.Output, "");
  ASSERT_EQ(result.Status, 0);

  const std::string driverFile = ProgramDirectory() + "/" + LibraryName;
  TIniFile odbcinst = ReadIni(Config / "odbcinst.ini");
  EXPECT_EQ(odbcinst["ODBC Drivers"], (TIniSection{{DriverName, "installed"}}));
  EXPECT_EQ(odbcinst[DriverName], (TIniSection{{"Driver", driverFile}}));
  EXPECT_TRUE(fs::is_regular_file(driverFile)) << driverFile;

  TIniFile odbc = ReadIni(Config / "odbc.ini");
  EXPECT_EQ(odbc["ODBC Data Sources"], (TIniSection{{"BRELIX_FIREBIRD", DriverName}}));
  EXPECT_EQ(odbc["BRELIX_FIREBIRD"], (TIniSection{{"Driver", DriverName},
                                                  {"Data Source", ""},
                                                  {"Database", ""},
                                                  {"Port", "3050"},
                                                  {"User ID", ""},
                                                  {"Password", ""}}));

  const TRunResult drivers = OdbcInst({"-q", "-d"});
  EXPECT_EQ(drivers.Status, 0);
  EXPECT_NE(drivers.Output.find("[" + DriverName + "]"), std::string::npos) << drivers.Output;
  const TRunResult sources = OdbcInst({"-q", "-s"});
  EXPECT_EQ(sources.Status, 0);
  EXPECT_NE(sources.Output.find("[BRELIX_FIREBIRD]"), std::string::npos) << sources.Output;
  const TRunResult source = OdbcInst({"-q", "-s", "-n", "BRELIX_FIREBIRD"});
  EXPECT_NE(source.Output.find("Port=3050"), std::string::npos) << source.Output;

  // A second run changes nothing.
  const std::string odbcinstText = ReadFile(Config / "odbcinst.ini");
  const std::string odbcText = ReadFile(Config / "odbc.ini");
  EXPECT_EQ(RunSetup({"-i", Config.Path}).Status, 0);
  EXPECT_EQ(ReadFile(Config / "odbcinst.ini"), odbcinstText);
  EXPECT_EQ(ReadFile(Config / "odbc.ini"), odbcText);
}

// The folder may be given with a final "/" or through a symbolic link; -i
// wins over -v.
TEST_F(SetupProgramTest, FolderFormsAndOptionOrder) {
  if (!IsRoot()) GTEST_SKIP() << "registration needs the superuser";
  const std::vector<std::vector<std::string>> cases = {
      {"-i", Config.Path + "/"},
      {"-v", "-i", Work / "link"},
  };
  fs::create_directory_symlink(Config.Path, Work / "link");
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    fs::remove(Config / "odbc.ini");
    fs::remove(Config / "odbcinst.ini");
    const TRunResult result = RunSetup(args);
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(ReadIni(Config / "odbc.ini")["BRELIX_FIREBIRD"].size(), 6U);
    EXPECT_EQ(ReadIni(Config / "odbcinst.ini")["ODBC Drivers"].size(), 1U);
  }
}

// Existing files keep what is not the program's: other sections and keys, and
// an existing data source of the default name with its keys; only its entry
// in "ODBC Data Sources" and the driver's entries are rewritten. A section
// without keys counts as missing.
TEST_F(SetupProgramTest, KeepsExistingEntries) {
  if (!IsRoot()) GTEST_SKIP() << "registration needs the superuser";
  WriteFile(Config / "odbcinst.ini", "[ODBC Drivers]\nOther Driver=installed\n" + DriverName +
                                         "=old\n\n[Other Driver]\nDriver=/opt/other.so\n\n[" + DriverName +
                                         "]\nDriver=/old/path.so\nSetup=/old/setup.so\n");
  WriteFile(Config / "odbc.ini",
            "[ODBC Data Sources]\nOTHER=Other Driver\nBRELIX_FIREBIRD=Old Driver\n\n[BRELIX_FIREBIRD]\n"
            "Driver=Old Driver\nDatabase=/data/kept.fdb\n\n[OTHER]\nDriver=Other Driver\n");
  ASSERT_EQ(RunSetup({"-i", Config.Path}).Status, 0);

  TIniFile odbcinst = ReadIni(Config / "odbcinst.ini");
  EXPECT_EQ(odbcinst["ODBC Drivers"], (TIniSection{{"Other Driver", "installed"}, {DriverName, "installed"}}));
  EXPECT_EQ(odbcinst["Other Driver"], (TIniSection{{"Driver", "/opt/other.so"}}));
  EXPECT_EQ(odbcinst[DriverName],
            (TIniSection{{"Driver", ProgramDirectory() + "/" + LibraryName}, {"Setup", "/old/setup.so"}}));
  TIniFile odbc = ReadIni(Config / "odbc.ini");
  EXPECT_EQ(odbc["ODBC Data Sources"], (TIniSection{{"OTHER", "Other Driver"}, {"BRELIX_FIREBIRD", DriverName}}));
  EXPECT_EQ(odbc["BRELIX_FIREBIRD"], (TIniSection{{"Driver", "Old Driver"}, {"Database", "/data/kept.fdb"}}));
  EXPECT_EQ(odbc["OTHER"], (TIniSection{{"Driver", "Other Driver"}}));

  WriteFile(Config / "odbc.ini", "[BRELIX_FIREBIRD]\n\n[OTHER]\nDriver=Other Driver\n");
  ASSERT_EQ(RunSetup({"-i", Config.Path}).Status, 0);
  odbc = ReadIni(Config / "odbc.ini");
  EXPECT_EQ(odbc["BRELIX_FIREBIRD"].size(), 6U);
  EXPECT_EQ(odbc["OTHER"], (TIniSection{{"Driver", "Other Driver"}}));
}

// A file that cannot be written stops the registration with an error and a
// non-zero status; what was written before stays.
TEST_F(SetupProgramTest, WriteFailureIsAnError) {
  if (!IsRoot()) GTEST_SKIP() << "registration needs the superuser";
  fs::create_directory(Config / "odbc.ini");
  const TRunResult result = RunSetup({"-i", Config.Path});
  EXPECT_NE(result.Status, 0);
  EXPECT_EQ(result.Output.rfind("error: ", 0), 0U) << result.Output;
  EXPECT_EQ(ReadIni(Config / "odbcinst.ini")["ODBC Drivers"], (TIniSection{{DriverName, "installed"}}));
}

// The driver file is looked for in the program's folder under the name
// derived from the program's file name, and never loaded: a library of that
// name in the working folder is neither taken for the driver nor run.
TEST_F(SetupProgramTest, DriverFileBesideTheProgram) {
  TTempDir programFolder;
  const std::string program = CopyProgram(programFolder, "XyzODBCSetup");
  fs::copy_file(PlantedLibrary, Work / "libbrelixodbcxyz.3.6.1.so");
  const std::string marker = Work / "planted-library-ran";
  std::vector<std::string> env = Environment();
  env.push_back("BRELIX_PLANTED_MARKER=" + marker);

  TRunResult result = RunProcess(program, {"-v"}, Work.Path, env);
  EXPECT_EQ(result.Output,
            "error: ODBC Driver for Firebird is not installed or libbrelixodbcxyz.3.6.1.so file not found\n");
  EXPECT_NE(result.Status, 0);
  EXPECT_FALSE(fs::exists(marker)) << "the program ran a library from the working folder";

  // The check does not load the file either: the planted library beside the
  // program counts as present and still does not run.
  fs::copy_file(PlantedLibrary, programFolder / "libbrelixodbcxyz.3.6.1.so");
  result = RunProcess(program, {"-v"}, Work.Path, env);
  EXPECT_EQ(result.Output, Version);
  EXPECT_EQ(result.Status, 0);
  EXPECT_FALSE(fs::exists(marker)) << "the program ran the driver library";

  if (IsRoot()) {
    result = RunProcess(program, {"-i", Config.Path}, Work.Path, env);
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(ReadIni(Config / "odbcinst.ini")[DriverName],
              (TIniSection{{"Driver", programFolder / "libbrelixodbcxyz.3.6.1.so"}}));
    EXPECT_FALSE(fs::exists(marker)) << "the program ran the driver library";
  }
}

// isql connects through what the program registered: the driver manager
// finds the driver by the registered name and loads the registered file,
// with the data source's database pointed at the test server. isql is not
// built with the sanitizers, so their runtime is preloaded for the driver.
TEST_F(SetupProgramTest, IsqlConnectsThroughTheRegistration) {
  if (!IsRoot()) GTEST_SKIP() << "registration needs the superuser";
  FIREBIRD_REQUIRE_SERVER();
  ASSERT_EQ(RunSetup({"-i", Config.Path}).Status, 0);
  const std::string database = FirebirdTestServer::DatabasePath();
  std::string odbcText = ReadFile(Config / "odbc.ini");
  const std::size_t at = odbcText.find("Database=\n");
  ASSERT_NE(at, std::string::npos) << odbcText;
  odbcText.replace(at, std::string("Database=\n").size(), "Database=" + database + "\n");
  WriteFile(Config / "odbc.ini", odbcText);

  const std::string user = FirebirdTestServer::User();
  const std::string password = FirebirdTestServer::Password();
  const TRunResult asan = RunProcess("gcc", {"-print-file-name=libasan.so"}, Work.Path);
  std::vector<std::string> env = Environment();
  env.push_back("LD_PRELOAD=" + Trim(asan.Output));
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  const TRunResult result = RunProcess(
      "sh",
      {"-c", "echo 'SELECT 40 + 2 FROM RDB$DATABASE' | isql -b BRELIX_FIREBIRD \"$1\" \"$2\"", "sh", user, password},
      Work.Path, env);
  EXPECT_EQ(result.Status, 0) << result.Output;
  EXPECT_NE(result.Output.find("| 42 "), std::string::npos) << result.Output;
  EXPECT_NE(result.Output.find("1 rows fetched"), std::string::npos) << result.Output;
}

// The build places the driver beside the program under the deliverable's
// name and under the program's library name, a link to it.
TEST_F(SetupProgramTest, BuildPlacesDriverBesideProgram) {
  const fs::path folder = ProgramDirectory();
  EXPECT_TRUE(fs::is_regular_file(folder / "libbrelixodbcfirebird.3.6.1.x64.so"));
  ASSERT_TRUE(fs::is_symlink(folder / LibraryName));
  EXPECT_EQ(fs::read_symlink(folder / LibraryName), "libbrelixodbcfirebird.3.6.1.x64.so");
}

}  // namespace
