// The key-store module's start-up directory and CRL cache folder (see
// QsVaultModule.h).
#include "keys/store/QsVaultModule.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace QsVault {
namespace {

// Constant-initialised: start-up may run before the library's dynamic
// initialisers.
std::mutex StoreLock;
std::unique_ptr<std::string> StartDir;   // set at module start-up
std::unique_ptr<std::string> CRLFolder;  // set at module start-up

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  for (int i = 0; i < 6; ++i) {
    if (getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
  return std::string();
}

// A failure (out of memory) leaves both values empty: no start-up
// directory and no cache folder; nothing leaves the load routine.
void Initialize() {
  try {
    auto dir = std::make_unique<std::string>(CurrentDirectory());
    auto crl = std::make_unique<std::string>(CRLCachePathFor(std::getenv("HOME")));
    std::lock_guard<std::mutex> guard(StoreLock);
    StartDir = std::move(dir);
    CRLFolder = std::move(crl);
  } catch (...) {
  }
}

void Finalize() {
  std::lock_guard<std::mutex> guard(StoreLock);
  CRLFolder.reset();
  StartDir.reset();
}

}  // namespace

std::string StartupDirectory() {
  std::lock_guard<std::mutex> guard(StoreLock);
  return StartDir ? *StartDir : std::string();
}

std::string CRLCachePath() {
  std::lock_guard<std::mutex> guard(StoreLock);
  return CRLFolder ? *CRLFolder : std::string();
}

std::string CRLCachePathFor(const char* home) {
  if (home == nullptr || home[0] != '/') return std::string();
  std::string path(home);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return std::string();  // the root folder is no user's own home
  return path + "/CRL";
}

TModuleEntry StoreModuleEntry() { return {"QsVault.Store", &Initialize, &Finalize}; }

}  // namespace QsVault
