// Real HTTP peers for the HTTP client's tests, each on a free loopback port
// in a scratch folder of its own and stopped by its own pid (through
// nettest::PeerProcess) when the object goes:
//
// - TWebServer: lighttpd with a document root holding static files
//   ("hello.txt", the 1 MiB "big.bin" of BigFileBytes()), PHP scripts run
//   by php-cgi through mod_cgi (one process per request, responses
//   streamed, so a script may hold its request open while others are
//   served; "chunked.php" answers in three flushed pieces, "echo.php" tells
//   the method, the request target and the body), Basic authentication
//   under "/basic/", Digest (MD5) under "/digest/" and Digest with SHA-256
//   under "/digest-sha256/" (each folder holds "secret.txt"; user kUser,
//   password kPassword). With Https it speaks TLS only, with a server
//   certificate for "localhost" and 127.0.0.1 issued by a test CA
//   (CaFile()), both made by the openssl command line.
// - TProxy: tinyproxy allowing CONNECT to any port, optionally asking for
//   Basic credentials (407 without them).
//
// A peer that cannot start leaves Ready() false and says why in Error();
// the test then skips or fails through HTTPTEST_REQUIRE_READY. The kernel
// hands out the port before the program binds it, so a program that could
// not bind is started again on a new port (five times at most).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/NetTestUtil.h"

namespace httptest {

// The credentials every protected path and the proxy accept.
inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "secret";
inline constexpr const char* kBasicRealm = "Basic Realm";
inline constexpr const char* kDigestRealm = "Digest Realm";
inline constexpr const char* kSha256Realm = "SHA-256 Realm";

inline const char* const kLighttpd = "/usr/sbin/lighttpd";
inline const char* const kPhpCgi = "/usr/bin/php-cgi";
inline const char* const kTinyproxy = "/usr/bin/tinyproxy";
inline const char* const kOpenSsl = "/usr/bin/openssl";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes content to path, making the missing folders; true on success.
inline bool WriteFile(const std::string& path, const std::string& content) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

// The bytes of "big.bin": 1 MiB, byte i is (i * 7 + i / 256) mod 256, so a
// misplaced or repeated block shows.
inline std::string BigFileBytes() {
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

// A folder under /tmp removed with everything in it when the object goes.
class TScratchDir {
 public:
  TScratchDir() {
    char pattern[] = "/tmp/brelix-http-XXXXXX";
    if (const char* dir = mkdtemp(pattern)) Dir = dir;
  }
  ~TScratchDir() {
    std::error_code ignored;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  std::string Path(const std::string& name) const { return Dir + "/" + name; }

  std::string Dir;
};

// A peer program on a free loopback port: makeArgs(port) gives its command
// line (its configuration written for that port); it counts as started
// once its log file holds readyText, and as failed at once when the log
// holds one of failTexts. Retried on a new port up to five times.
class TPeerOnPort {
 public:
  void Start(const std::function<std::vector<std::string>(int port)>& makeArgs, const std::string& logFile,
             const std::string& readyText, const std::vector<std::string>& failTexts) {
    for (int attempt = 0; attempt < 5 && !Process; ++attempt) {
      Port = nettest::ClosedPort();
      std::remove(logFile.c_str());
      auto candidate = std::make_unique<nettest::PeerProcess>(makeArgs(Port));
      if (!candidate->Started()) break;
      if (WaitForLog(logFile, readyText, failTexts) && nettest::WaitForPort(Port, 5000)) Process = std::move(candidate);
    }
    if (!Process) Error = "did not start: " + ReadFile(logFile);
  }
  bool Ready() const { return Process != nullptr; }

  int Port = 0;
  std::string Error;

 private:
  // True once readyText is logged; false on a failure text or after ten
  // seconds.
  static bool WaitForLog(const std::string& logFile, const std::string& readyText,
                         const std::vector<std::string>& failTexts) {
    const auto start = std::chrono::steady_clock::now();
    while (nettest::SecondsSince(start) < 10) {
      const std::string log = ReadFile(logFile);
      if (log.find(readyText) != std::string::npos) return true;
      for (const std::string& fail : failTexts)
        if (log.find(fail) != std::string::npos) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::unique_ptr<nettest::PeerProcess> Process;
};

struct TWebServerOptions {
  bool Https = false;
  // Appended to the generated lighttpd configuration.
  std::string ExtraConfig;
};

class TWebServer {
 public:
  explicit TWebServer(const TWebServerOptions& options = {}) : Options(options) {
    for (const char* program : {kLighttpd, kPhpCgi})
      if (!nettest::ProgramExists(program)) {
        Error = std::string(program) + " is missing";
        return;
      }
    if (Scratch.Dir.empty()) {
      Error = "no scratch folder";
      return;
    }
    if (!MakeContent() || (Options.Https && !MakeCertificates())) return;
    Peer.Start([this](int port) { return Configure(port); }, Scratch.Path("error.log"), "server started",
               {"can't bind", "Address already in use", "(network.c"});
    if (!Peer.Ready()) Error = "lighttpd " + Peer.Error;
  }

  bool Ready() const { return Peer.Ready(); }
  const std::string& GetError() const { return Error; }
  int Port() const { return Peer.Port; }
  // "http://127.0.0.1:<port>" ("https://localhost:<port>" with Https,
  // the name the certificate carries).
  std::string BaseUrl() const {
    return Options.Https ? "https://localhost:" + std::to_string(Port()) : "http://127.0.0.1:" + std::to_string(Port());
  }
  // BaseUrl() + path (path starts with '/').
  std::string Url(const std::string& path) const { return BaseUrl() + path; }
  std::string DocumentRoot() const { return Scratch.Path("htdocs"); }
  // The test CA's certificate (PEM) and the server's certificate and key
  // (with Https).
  std::string CaFile() const { return Scratch.Path("ca.pem"); }
  std::string ServerCertificateFile() const { return Scratch.Path("server.pem"); }
  std::string ServerKeyFile() const { return Scratch.Path("server.key"); }
  // lighttpd's error log (php-cgi's complaints land there too).
  std::string ErrorLog() const { return ReadFile(Scratch.Path("error.log")); }
  // Puts a file under the document root (relativePath without a leading
  // '/'; folders are made); a ".php" file runs as a script.
  bool AddFile(const std::string& relativePath, const std::string& content) const {
    return WriteFile(DocumentRoot() + "/" + relativePath, content);
  }
  bool AddScript(const std::string& relativePath, const std::string& phpSource) const {
    return AddFile(relativePath, phpSource);
  }

 private:
  bool MakeContent() {
    const std::string digestMd5 = Hash("md5sum", std::string(kUser) + ":" + kDigestRealm + ":" + kPassword);
    const std::string digestSha = Hash("sha256sum", std::string(kUser) + ":" + kSha256Realm + ":" + kPassword);
    const bool ok =
        AddFile("hello.txt", "Hello, world!\n") && AddFile("big.bin", BigFileBytes()) &&
        AddFile("basic/secret.txt", "protected\n") && AddFile("digest/secret.txt", "protected\n") &&
        AddFile("digest-sha256/secret.txt", "protected\n") &&
        AddScript("chunked.php",
                  "<?php\nheader('Content-Type: text/plain');\n"
                  "for ($i = 0; $i < 3; $i++) { echo \"part$i\\n\"; flush(); usleep(50000); }\n") &&
        AddScript("echo.php",
                  "<?php\nheader('Content-Type: text/plain');\n"
                  "echo $_SERVER['REQUEST_METHOD'] . ' ' . $_SERVER['REQUEST_URI'] . \"\\n\" . "
                  "file_get_contents('php://input');\n") &&
        WriteFile(Scratch.Path("php.ini"), "[PHP]\ncgi.force_redirect=0\noutput_buffering=0\n") &&
        WriteFile(Scratch.Path("passwords"), std::string(kUser) + ":" + kPassword + "\n") &&
        WriteFile(Scratch.Path("htdigest"), std::string(kUser) + ":" + kDigestRealm + ":" + digestMd5 + "\n" + kUser +
                                                ":" + kSha256Realm + ":" + digestSha + "\n") &&
        !digestMd5.empty() && !digestSha.empty();
    if (!ok) Error = "could not write the web server's files in " + Scratch.Dir;
    return ok;
  }

  // Lower-case hexadecimal digest of text by a coreutils program.
  std::string Hash(const std::string& program, const std::string& text) const {
    const std::string input = Scratch.Path("hash-input");
    if (!WriteFile(input, text)) return std::string();
    std::string out;
    if (FILE* f = popen((program + " '" + input + "'").c_str(), "r")) {
      char buffer[160];
      while (fgets(buffer, sizeof buffer, f)) out += buffer;
      pclose(f);
    }
    std::remove(input.c_str());
    return out.substr(0, out.find(' '));
  }

  // A test CA and a server certificate for localhost / 127.0.0.1 signed by
  // it (P-256 keys).
  bool MakeCertificates() {
    if (!nettest::ProgramExists(kOpenSsl)) {
      Error = std::string(kOpenSsl) + " is missing";
      return false;
    }
    if (!WriteFile(Scratch.Path("server.ext"),
                   "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n"))
      return false;
    const std::string script =
        "cd '" + Scratch.Dir + "' && (" + kOpenSsl +
        " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2"
        " -subj '/CN=Brelix Test CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign && " +
        kOpenSsl +
        " req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr"
        " -subj /CN=localhost && " +
        kOpenSsl +
        " x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile server.ext) >openssl.log 2>&1";
    if (std::system(script.c_str()) != 0) {
      Error = "openssl could not make the test certificates";
      return false;
    }
    return true;
  }

  // Writes the configuration for port; lighttpd's command line.
  std::vector<std::string> Configure(int port) {
    const std::string& d = Scratch.Dir;
    std::string modules = "\"mod_auth\", \"mod_authn_file\", \"mod_setenv\", \"mod_cgi\"";
    if (Options.Https) modules += ", \"mod_openssl\"";
    std::string config =
        "server.document-root = \"" + d + "/htdocs\"\n"
        "server.bind = \"127.0.0.1\"\n"
        "server.port = " + std::to_string(port) + "\n"
        "server.errorlog = \"" + d + "/error.log\"\n"
        "server.modules = (" + modules + ")\n"
        "server.stream-response-body = 2\n"
        "server.max-keep-alive-idle = 30\n"
        "cgi.assign = (\".php\" => \"" + kPhpCgi + "\")\n"
        "setenv.add-environment = (\"PHPRC\" => \"" + d + "\")\n"
        "auth.backend = \"htdigest\"\n"
        "auth.backend.htdigest.userfile = \"" + d + "/htdigest\"\n"
        "auth.require = (\"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"" + kDigestRealm +
        "\", \"require\" => \"valid-user\"),\n"
        "  \"/digest-sha256/\" => (\"method\" => \"digest\", \"realm\" => \"" + kSha256Realm +
        "\", \"algorithm\" => \"SHA-256\", \"require\" => \"valid-user\"))\n"
        "$HTTP[\"url\"] =~ \"^/basic/\" {\n"
        "  auth.backend = \"plain\"\n"
        "  auth.backend.plain.userfile = \"" + d + "/passwords\"\n"
        "  auth.require = (\"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"" + kBasicRealm +
        "\", \"require\" => \"valid-user\"))\n"
        "}\n";
    if (Options.Https)
      config += "ssl.engine = \"enable\"\nssl.pemfile = \"" + d + "/server.pem\"\nssl.privkey = \"" + d +
                "/server.key\"\n";
    config += Options.ExtraConfig + "\n";
    WriteFile(Scratch.Path("lighttpd.conf"), config);
    return {kLighttpd, "-D", "-f", Scratch.Path("lighttpd.conf")};
  }

  TWebServerOptions Options;
  TScratchDir Scratch;
  TPeerOnPort Peer;
  std::string Error;
};

struct TProxyOptions {
  // Both set: the proxy asks for these Basic credentials (407 without).
  std::string User;
  std::string Password;
};

class TProxy {
 public:
  explicit TProxy(const TProxyOptions& options = {}) : Options(options) {
    if (!nettest::ProgramExists(kTinyproxy)) {
      Error = std::string(kTinyproxy) + " is missing";
      return;
    }
    if (Scratch.Dir.empty()) {
      Error = "no scratch folder";
      return;
    }
    Peer.Start([this](int port) { return Configure(port); }, Scratch.Path("tinyproxy.log"), "Accepting connections",
               {"Could not create", "Address already in use"});
    if (!Peer.Ready()) Error = "tinyproxy " + Peer.Error;
  }

  bool Ready() const { return Peer.Ready(); }
  const std::string& GetError() const { return Error; }
  int Port() const { return Peer.Port; }
  std::string Log() const { return ReadFile(Scratch.Path("tinyproxy.log")); }

 private:
  // No ConnectPort line: CONNECT to every port is allowed.
  std::vector<std::string> Configure(int port) {
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nTimeout 600\nMaxClients 100\nAllow 127.0.0.1\nLogLevel Info\n"
                         "LogFile \"" + Scratch.Path("tinyproxy.log") + "\"\n";
    if (!Options.User.empty()) config += "BasicAuth " + Options.User + " " + Options.Password + "\n";
    WriteFile(Scratch.Path("tinyproxy.conf"), config);
    return {kTinyproxy, "-d", "-c", Scratch.Path("tinyproxy.conf")};
  }

  TProxyOptions Options;
  TScratchDir Scratch;
  TPeerOnPort Peer;
  std::string Error;
};

// A test-suite fixture over one web server for the whole suite: made with
// the default options unless the deriving suite's SetUpTestSuite makes its
// own, removed (with its folder) at the suite's end. The deriving suite's
// SetUp says which programs its tests need.
class TWebServerSuite : public ::testing::Test {
 protected:
  // Starts a web server with the default options.
  static void SetUpTestSuite() { Server = new TWebServer(); }
  // Stops the server and removes its folder.
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  // The suite's server while the suite runs.
  static inline TWebServer* Server = nullptr;
};

}  // namespace httptest

// Skips the running test when the peer did not start (or fails it where
// peers are required, e.g. CI), with the peer's reason.
#define HTTPTEST_REQUIRE_READY(peer)                                                         \
  do {                                                                                       \
    if (!(peer).Ready()) {                                                                   \
      if (nettest::PeersRequired()) FAIL() << "HTTP test peer: " << (peer).GetError();       \
      GTEST_SKIP() << "HTTP test peer not available: " << (peer).GetError();                 \
    }                                                                                        \
  } while (false)
