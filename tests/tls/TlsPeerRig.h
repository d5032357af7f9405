// A real-peer rig for the TLS tests. It holds the shared helpers: a test
// PKI made by a suite's own openssl script in a scratch folder, peer
// programs (openssl s_server, gnutls-serv, clients) started on loopback
// and stopped by their own pid, a secure controller bound to a socket with
// line-wise reads and writes through it, and polling waits. It also runs
// `openssl s_server` (echoing text reversed) and `openssl s_client` with a
// relay between them that records the bytes of each direction, keeps the
// TLS secrets both write to their key log, and derives record keys from
// them (the TLS 1.0-1.2 PRF over the master secret and the hello randoms,
// and TLS 1.3 HKDF-Expand-Label over the traffic secrets), built here on
// the crypto layer's HMAC so the tests do not lean on the engine's own PRFs.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"
#include "keys/ASN1TestUtil.h"
#include "keys/key/QsVaultKey.h"
#include "keys/store/QsVaultStorage.h"
#include "net/NetTestUtil.h"
#include "rtl/RtlTypes.h"
#include "tls/QsLayersController.h"
#include "x509/QsVaultCertificate.h"
#include "x509/QsVaultStorageX509.h"

namespace tlsrig {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A memory key store holding the certificate of each file under its name
// (for example the test CA as "ca", which a TLS client then trusts through
// its storage and CA certificate name).
inline std::unique_ptr<TQsMemoryStorage> CertificateStore(
    const std::vector<std::pair<std::string, std::string>>& namesAndFiles) {
  auto store = std::make_unique<TQsMemoryStorage>();
  QsVaultStorageX509::InstallX509Classes(*store);
  for (const auto& [name, file] : namesAndFiles) {
    auto certificate = std::make_unique<TQsCertificate>();
    certificate->ImportFromFile(file);
    certificate->SetItemName(name);
    store->GetCertificates()->AddItem(std::move(certificate));
  }
  return store;
}

inline TBytes FromHex(const std::string& s) {
  TBytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<Byte>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// A child process started with its pid kept, stopped by that pid.
class Child {
 public:
  // stdinPipe / stdoutPipe: give the parent a pipe end; otherwise stdin is
  // /dev/null and stdout goes to outputFile (stderr always does).
  Child(const std::vector<std::string>& args, bool stdinPipe, bool stdoutPipe, const std::string& outputFile) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (stdinPipe && pipe(in) != 0) return;
    if (stdoutPipe && pipe(out) != 0) return;
    const int null = ChildProcess::OpenInput("/dev/null");
    const int file = ChildProcess::OpenOutput(outputFile);
    Pid = ChildProcess::Start(args, stdinPipe ? in[0] : null, stdoutPipe ? out[1] : file, file);
    if (null != -1) close(null);
    if (file != -1) close(file);
    if (stdinPipe) {
      close(in[0]);
      StdIn = in[1];
    }
    if (stdoutPipe) {
      close(out[1]);
      StdOut = out[0];
      fcntl(StdOut, F_SETFL, O_NONBLOCK);
    }
  }
  ~Child() {
    CloseStdIn();
    if (StdOut != -1) close(StdOut);
    Stop();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void CloseStdIn() {
    if (StdIn != -1) close(StdIn);
    StdIn = -1;
  }
  // Writes text to the stdin pipe; true when all of it went.
  bool Write(const std::string& text) const {
    return StdIn != -1 && write(StdIn, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Waits up to timeoutMs for the child to end by itself; true when it did.
  bool WaitExit(int timeoutMs) {
    for (int waited = 0; Pid > 0; waited += 10) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return true;
      }
      if (waited >= timeoutMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void Stop() { ChildProcess::Stop(Pid); }
  // Appends what the child wrote to its stdout pipe so far.
  void Drain(std::string& into) {
    char buf[4096];
    for (ssize_t n; StdOut != -1 && (n = read(StdOut, buf, sizeof buf)) > 0;) into.append(buf, static_cast<std::size_t>(n));
  }

  pid_t Pid = -1;
  int StdIn = -1;
  int StdOut = -1;
};

// Polls condition every 10 ms for up to timeoutMs; its last answer.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto start = std::chrono::steady_clock::now();
  while (!condition()) {
    if (nettest::SecondsSince(start) * 1000 > timeoutMs) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits up to timeoutMs until the file holds text.
inline bool WaitForFile(const std::string& path, const std::string& text, int timeoutMs = 10000) {
  return WaitUntil([&] { return ReadFile(path).find(text) != std::string::npos; }, timeoutMs);
}

// Waits up to timeoutMs until the child printed text on its stdout pipe;
// what it printed so far is appended to output.
inline bool WaitForOutput(Child& child, std::string& output, const std::string& text, int timeoutMs = 10000) {
  return WaitUntil(
      [&] {
        child.Drain(output);
        return output.find(text) != std::string::npos;
      },
      timeoutMs);
}

// Accepts one connection within ten seconds; -1 when none came.
inline int AcceptOne(const nettest::Fd& listener) {
  pollfd p{listener.Get(), POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return -1;
  return accept(listener.Get(), nullptr, nullptr);
}

// args with every "{port}" replaced by port.
inline std::vector<std::string> WithPort(std::vector<std::string> args, int port) {
  for (std::string& a : args)
    for (std::size_t at; (at = a.find("{port}")) != std::string::npos;) a.replace(at, 6, std::to_string(port));
  return args;
}

// The opening of a PKI script (sh, using openssl): `set -e`, a
// self-signed CA for /CN=caName (ca.pem, ca.key: RSA 2048, two days, for
// signing certificates and CRLs), and the shell function
// `leaf NAME CN KEYUSAGE EXTKEYUSAGE`, which has the CA sign NAME.pem
// for the key NAME.key (subject /CN=CN, subjectAltName DNS:CN, the key
// usages given, not a CA). It ends without a line break.
inline std::string CaAndLeafScript(const std::string& caName) {
  return R"SH(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=)SH" +
         caName + R"SH(' \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
leaf() { openssl req -new -key $1.key -out $1.csr -subj "/CN=$2"
  printf "basicConstraints=CA:false\nsubjectAltName=DNS:$2\nkeyUsage=critical,$3\nextendedKeyUsage=$4\n" > $1.ext
  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out $1.pem -extfile $1.ext; })SH";
}

// A test PKI: a suite's own sh script (using openssl) run once in a
// scratch folder of its own, which goes with the object. Ready only when
// openssl exists and the script succeeded.
class TPki {
 public:
  explicit TPki(const std::string& script) {
    if (!nettest::ProgramExists("/usr/bin/openssl")) return;
    if (FILE* f = fopen(Path("pki.sh").c_str(), "w")) {
      fputs(script.c_str(), f);
      fclose(f);
      Ready = Folder.Run("sh pki.sh") == 0;
    }
  }
  TPki(const TPki&) = delete;
  TPki& operator=(const TPki&) = delete;

  // A file of the PKI (e.g. "ca.pem").
  std::string Path(const std::string& name) const { return Folder.Path(name); }
  const std::string& Dir() const { return Folder.Dir; }

  ASN1TestUtil::TScratch Folder;
  bool Ready = false;
};

// Skips the running test when the PKI is not ready (or, where peers are
// required, fails it).
#define TLSRIG_REQUIRE_PKI(pki)                                                        \
  do {                                                                                 \
    if (!(pki).Ready) {                                                                \
      if (nettest::PeersRequired()) FAIL() << "openssl could not make the test PKI"; \
      GTEST_SKIP() << "openssl could not make the test PKI";                           \
    }                                                                                  \
  } while (false)

// A test-suite fixture over a test PKI made once per suite from
// Suite::PkiScript() (Suite: the deriving fixture) and removed at the
// suite's end; every test skips (or fails, where peers are required) when
// openssl could not make it.
template <class Suite>
class TPkiSuite : public ::testing::Test {
 protected:
  // Makes the PKI.
  static void SetUpTestSuite() { Keys = new TPki(Suite::PkiScript()); }
  // Removes the PKI's folder.
  static void TearDownTestSuite() {
    delete Keys;
    Keys = nullptr;
  }
  // Skips (or fails) the test without the PKI.
  void SetUp() override { TLSRIG_REQUIRE_PKI(*Keys); }

  // The suite's PKI while the suite runs.
  static inline TPki* Keys = nullptr;
};

// A peer server program on a free loopback port while the object lives:
// every "{port}" in its arguments becomes the port, and it counts as
// started once its output file (stdout and stderr) holds readyText. The
// kernel hands out the port before the program binds it and another
// process may take it in between, so a program that ends at start (or is
// not ready within ten seconds) is started again on a new port, five times
// at most. Stopped by its own pid. Error is empty once it started.
class TPeerServer {
 public:
  TPeerServer(const std::vector<std::string>& args, const std::string& readyText, const std::string& output,
              bool stdinPipe)
      : Output(output) {
    for (int attempt = 0; attempt < 5 && !Child; ++attempt) {
      Port = nettest::ClosedPort();
      std::remove(Output.c_str());  // no ready text of an earlier start
      auto candidate = std::make_unique<tlsrig::Child>(WithPort(args, Port), stdinPipe, false, Output);
      if (candidate->Pid <= 0) break;
      const bool ready = WaitUntil(
          [&] { return Log().find(readyText) != std::string::npos || candidate->WaitExit(0); }, 10000);
      if (ready && candidate->Pid > 0 && Log().find(readyText) != std::string::npos) Child = std::move(candidate);
    }
    if (!Child) Error = args[0] + " did not start: " + Log();
  }
  // What the program wrote so far.
  std::string Log() const { return ReadFile(Output); }
  // Writes text to the program's standard input (with stdinPipe).
  void Type(const std::string& text) const {
    if (Child) (void)Child->Write(text);
  }
  // Waits up to timeoutMs for text in the program's output.
  bool WaitFor(const std::string& text, int timeoutMs = 5000) const { return WaitForFile(Output, text, timeoutMs); }

  std::unique_ptr<tlsrig::Child> Child;
  int Port = 0;
  std::string Output;
  std::string Error;
};

// TPeerServer arguments of openssl s_server for count connections with
// the PKI's certificate (name.pem, name.key), answering each line reversed
// when reverse (-rev: a line "CLOSE" makes it send close_notify and end),
// then extra, in which "{dir}" stands for the PKI's folder.
inline std::vector<std::string> OpenSslServerArgs(const TPki& pki, const std::string& certificate,
                                                  std::vector<std::string> extra, int count = 1,
                                                  bool reverse = true) {
  std::vector<std::string> args = {"/usr/bin/openssl", "s_server", "-accept", "{port}", "-naccept",
                                   std::to_string(count), "-cert", pki.Path(certificate + ".pem"), "-key",
                                   pki.Path(certificate + ".key")};
  if (reverse) args.push_back("-rev");
  for (std::string& a : extra) {
    const auto at = a.find("{dir}");
    if (at != std::string::npos) a.replace(at, 5, pki.Dir());
    args.push_back(a);
  }
  return args;
}

// The controller's transport is the connected socket fd: each send goes
// out whole (a failure throws seCannotWriteSocketData, never SIGPIPE);
// with waitMs >= 0 nothing arriving within waitMs counts as a closed
// transport (no hang), with waitMs < 0 a receive blocks.
inline void AttachToSocket(TSecureController& controller, int fd, int waitMs) {
  controller.OnSend = [fd](const TBytes& buffer, int offset, int count) {
    for (int sent = 0; sent < count;) {
      const ssize_t n = send(fd, buffer.data() + offset + sent, static_cast<std::size_t>(count - sent), MSG_NOSIGNAL);
      if (n <= 0) throw EQsError(seCannotWriteSocketData);
      sent += static_cast<int>(n);
    }
  };
  controller.OnReceive = [fd, waitMs](TBytes& buffer, int offset, int count) {
    if (waitMs >= 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, waitMs) != 1) return 0;
    }
    return static_cast<int>(recv(fd, buffer.data() + offset, static_cast<std::size_t>(count), 0));
  };
}

// Reads with receive (Receive's contract: bytes read, 0 or less when
// nothing more comes) until a whole line is there or nothing more comes.
inline std::string ReadLineWith(const std::function<int(TBytes&, int, int)>& receive) {
  std::string line;
  TBytes buffer(256);
  while (line.find('\n') == std::string::npos) {
    const int n = receive(buffer, 0, static_cast<int>(buffer.size()));
    if (n <= 0) break;
    line.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
  return line;
}

// ReadLineWith through a secure controller's or connection's Receive.
template <class TSource>
std::string ReadLine(TSource& source) {
  return ReadLineWith([&source](TBytes& buffer, int offset, int count) { return source.Receive(buffer, offset, count); });
}

// Sends text through the controller; true when Send took all of it.
inline bool SendText(TSecureController& controller, const std::string& text) {
  const TBytes bytes(text.begin(), text.end());
  return controller.Send(bytes, 0, static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// What one connection left behind.
struct Capture {
  TBytes ClientToServer;
  TBytes ServerToClient;
  std::string KeyLog;
  std::string ClientOutput;
};

struct PairOptions {
  std::vector<std::string> ServerArgs;  // after the fixed ones (cert, key, -rev, key log)
  std::vector<std::string> ClientArgs;
  std::string ClientInput;              // written to the client's stdin
  std::string ExpectedOutput;           // waited for in the client's output
  // Further (input, expected output) steps, in order; an empty expectation
  // waits a moment instead (e.g. after an s_client command line).
  std::vector<std::pair<std::string, std::string>> MoreSteps;
};

// Makes a self-signed RSA certificate (cert.pem, key.pem) in dir.
inline bool MakeCertificate(const std::string& dir) {
  const std::string cmd = "/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/key.pem' -out '" +
                          dir + "/cert.pem' -days 2 -subj /CN=localhost >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs one client-server connection through the relay. Returns an empty
// text on success, else what went wrong.
inline std::string RunPair(const std::string& dir, const PairOptions& o, Capture& cap) {
  using namespace nettest;
  std::vector<std::string> serverArgs = {"/usr/bin/openssl", "s_server", "-accept", "{port}",
                                         "-cert", dir + "/cert.pem", "-key", dir + "/key.pem", "-rev",
                                         "-keylogfile", dir + "/keylog.txt"};
  serverArgs.insert(serverArgs.end(), o.ServerArgs.begin(), o.ServerArgs.end());
  std::remove((dir + "/keylog.txt").c_str());
  TPeerServer peer(serverArgs, "ACCEPT", dir + "/server.out", true);
  if (!peer.Error.empty()) return peer.Error;
  Child& server = *peer.Child;
  const int serverPort = peer.Port;

  int relayPort = 0;
  Fd listener = Listen(1, relayPort);
  std::vector<std::string> clientArgs = {"/usr/bin/openssl", "s_client", "-connect",
                                         "127.0.0.1:" + std::to_string(relayPort), "-quiet", "-no_ign_eof"};
  clientArgs.insert(clientArgs.end(), o.ClientArgs.begin(), o.ClientArgs.end());
  Child client(clientArgs, true, true, dir + "/client.err");
  if (client.Pid <= 0) return "s_client did not start";

  Fd fromClient(AcceptOne(listener));
  if (fromClient.Get() == -1) return "s_client did not connect: " + ReadFile(dir + "/client.err");
  Fd toServer = ConnectTo(serverPort);
  if (fromClient.Get() == -1 || toServer.Get() == -1) return "relay could not connect";

  // The relay: forwards each direction and records it, until both ends
  // have closed (or the test gives up).
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::thread relay([&] {
    pollfd fds[2] = {{fromClient.Get(), POLLIN, 0}, {toServer.Get(), POLLIN, 0}};
    bool open[2] = {true, true};
    char buf[16384];
    while (!stop && (open[0] || open[1])) {
      fds[0].fd = open[0] ? fromClient.Get() : -1;
      fds[1].fd = open[1] ? toServer.Get() : -1;
      if (poll(fds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int from = i == 0 ? fromClient.Get() : toServer.Get();
        const int to = i == 0 ? toServer.Get() : fromClient.Get();
        const ssize_t n = recv(from, buf, sizeof buf, 0);
        if (n <= 0) {
          open[i] = false;
          shutdown(to, SHUT_WR);
          continue;
        }
        {
          std::lock_guard<std::mutex> g(lock);
          TBytes& into = i == 0 ? cap.ClientToServer : cap.ServerToClient;
          into.insert(into.end(), buf, buf + n);
        }
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t s = send(to, buf + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
          if (s <= 0) break;
          sent += s;
        }
      }
    }
  });

  std::string error;
  std::vector<std::pair<std::string, std::string>> steps = {{o.ClientInput, o.ExpectedOutput}};
  steps.insert(steps.end(), o.MoreSteps.begin(), o.MoreSteps.end());
  for (const auto& step : steps) {
    if (!error.empty()) break;
    if (!step.first.empty() && !client.Write(step.first)) error = "could not write to s_client";
    if (step.second.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      continue;
    }
    if (error.empty() && !WaitForOutput(client, cap.ClientOutput, step.second, 15000))
      error = "no answer through the relay; client: " + ReadFile(dir + "/client.err") +
              " server: " + peer.Log();
  }
  client.CloseStdIn();  // the client sends close_notify and ends
  if (!client.WaitExit(5000)) client.Stop();
  client.Drain(cap.ClientOutput);
  const auto closing = std::chrono::steady_clock::now();
  while (SecondsSince(closing) < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> g(lock);
    if (!cap.ServerToClient.empty() && !cap.ClientToServer.empty() && SecondsSince(closing) > 0.3) break;
  }
  stop = true;
  relay.join();
  server.Stop();
  cap.KeyLog = ReadFile(dir + "/keylog.txt");
  return error;
}

// ---------------------------------------------------------------- records

// A certificate from certFile (PEM or DER) with, when keyFile is given,
// its private key from that unencrypted key file.
inline std::unique_ptr<TQsCertificate> LoadCertificate(const std::string& certFile, const std::string& keyFile = "") {
  auto c = std::make_unique<TQsCertificate>();
  c->ImportFromFile(certFile);
  if (!keyFile.empty()) {
    TQsKey key;
    key.ImportFromFile(keyFile, "");
    c->GetKey().Assign(&key);
  }
  return c;
}

struct Record {
  Byte Type;
  Byte Major, Minor;
  TBytes Bytes;  // header and body
  int BodyLength() const { return static_cast<int>(Bytes.size()) - 5; }
};

// Splits a captured direction into records (a trailing partial record is
// dropped).
inline std::vector<Record> SplitRecords(const TBytes& stream) {
  std::vector<Record> out;
  for (std::size_t i = 0; i + 5 <= stream.size();) {
    const std::size_t len = static_cast<std::size_t>(stream[i + 3]) << 8 | stream[i + 4];
    if (i + 5 + len > stream.size()) break;
    out.push_back({stream[i], stream[i + 1], stream[i + 2], TBytes(stream.begin() + i, stream.begin() + i + 5 + len)});
    i += 5 + len;
  }
  return out;
}

// Handshake messages (header included) of a direction's plaintext records
// before its change_cipher_spec; a message cut short is dropped.
inline std::vector<TBytes> PlainHandshake(const std::vector<Record>& records) {
  TBytes stream;
  for (const auto& r : records) {
    if (r.Type == 20) break;
    if (r.Type == 22) stream.insert(stream.end(), r.Bytes.begin() + 5, r.Bytes.end());
  }
  std::vector<TBytes> out;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::size_t n = static_cast<std::size_t>(stream[at + 1]) << 16 | stream[at + 2] << 8 | stream[at + 3];
    if (at + 4 + n > stream.size()) break;
    out.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                     stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
    at += 4 + n;
  }
  return out;
}

// The 32-byte random of the hello message that opens a direction.
inline TBytes HelloRandom(const std::vector<Record>& records) {
  if (records.empty() || records[0].Type != 22 || records[0].Bytes.size() < 5 + 38) return {};
  return TBytes(records[0].Bytes.begin() + 5 + 6, records[0].Bytes.begin() + 5 + 38);
}

// The secret of a key-log line "LABEL <client random> <secret>" whose
// client random matches (any when clientRandom is empty).
inline TBytes KeyLogSecret(const std::string& log, const std::string& label, const TBytes& clientRandom) {
  std::istringstream in(log);
  std::string l, cr, secret;
  while (in >> l) {
    if (l[0] == '#') {
      std::getline(in, l);
      continue;
    }
    in >> cr >> secret;
    if (l == label && (clientRandom.empty() || FromHex(cr) == clientRandom)) return FromHex(secret);
  }
  return {};
}

// ---------------------------------------------------------------- key derivation

inline TBytes Hmac(THashClass hash, const TBytes& key, const TBytes& data) {
  THMAC mac(hash, key);
  return mac.ComputeHash(data);
}

// Built at its full size at once (GCC 12 misreads growing a short vector).
inline TBytes Concat(const TBytes& a, const TBytes& b) {
  TBytes r(a.size() + b.size());
  std::copy(a.begin(), a.end(), r.begin());
  std::copy(b.begin(), b.end(), r.begin() + static_cast<std::ptrdiff_t>(a.size()));
  return r;
}

// P_hash of RFC 5246 section 5.
inline TBytes PHash(THashClass hash, const TBytes& secret, const TBytes& seed, std::size_t length) {
  TBytes out, a = seed;
  while (out.size() < length) {
    a = Hmac(hash, secret, a);
    const TBytes block = Hmac(hash, secret, Concat(a, seed));
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

inline TBytes Label(const std::string& s) { return TBytes(s.begin(), s.end()); }

// The TLS 1.2 PRF over hash, or (hash null) the TLS 1.0/1.1 PRF.
inline TBytes Prf(THashClass hash, const TBytes& secret, const std::string& label, const TBytes& seed, std::size_t length) {
  const TBytes labelSeed = Concat(Label(label), seed);
  if (hash) return PHash(hash, secret, labelSeed, length);
  const std::size_t half = (secret.size() + 1) / 2;
  const TBytes s1(secret.begin(), secret.begin() + half), s2(secret.end() - half, secret.end());
  TBytes md5 = PHash(&THash_MD5::ClassInfo, s1, labelSeed, length);
  const TBytes sha = PHash(&THash_SHA1::ClassInfo, s2, labelSeed, length);
  for (std::size_t i = 0; i < length; ++i) md5[i] ^= sha[i];
  return md5;
}

// HKDF-Expand-Label of RFC 8446 section 7.1 with an empty context.
inline TBytes ExpandLabel(THashClass hash, const TBytes& secret, const std::string& label, std::size_t length) {
  TBytes info = {static_cast<Byte>(length >> 8), static_cast<Byte>(length)};
  const std::string full = "tls13 " + label;
  info.push_back(static_cast<Byte>(full.size()));
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(0);
  TBytes out, t;
  for (Byte i = 1; out.size() < length; ++i) {
    TBytes in = Concat(t, info);
    in.push_back(i);
    t = Hmac(hash, secret, in);
    out.insert(out.end(), t.begin(), t.end());
  }
  out.resize(length);
  return out;
}

}  // namespace tlsrig
