// The key-store module's start-up directory and CRL cache folder (see
// QsVaultModule.h).
#include "keys/QsVaultModule.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "rtl/Sync.h"

namespace QsVault {
namespace {

TCriticalSection StoreLock;
std::string StartDir;   // set at module start-up
std::string CRLFolder;  // set at module start-up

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
    std::string dir = CurrentDirectory();
    std::string crl = CRLCachePathFor(std::getenv("HOME"));
    TLock guard(StoreLock);
    StartDir = std::move(dir);
    CRLFolder = std::move(crl);
  } catch (...) {
  }
}

void Finalize() {
  TLock guard(StoreLock);
  CRLFolder.clear();
  StartDir.clear();
}

}  // namespace

std::string StartupDirectory() {
  TLock guard(StoreLock);
  return StartDir;
}

std::string CRLCachePath() {
  TLock guard(StoreLock);
  return CRLFolder;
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
