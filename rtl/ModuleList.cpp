// The list of started modules; written only by StartModules/StopModules,
// which run from the library constructor/destructor or a test main.
#include "rtl/ModuleList.h"

#include <cstring>
#include <mutex>

namespace {
std::mutex& StartedLock() {
  static std::mutex m;
  return m;
}
TModuleEntries& Started() {
  static TModuleEntries list;
  return list;
}
}  // namespace

void StartModules(const TModuleEntries& entries) {
  std::lock_guard<std::mutex> g(StartedLock());
  for (const TModuleEntry& e : entries) {
    bool seen = false;
    for (const TModuleEntry& s : Started())
      if (std::strcmp(s.Name, e.Name) == 0) seen = true;
    if (seen) continue;
    if (e.Initialize) e.Initialize();
    Started().push_back(e);
  }
}

void StopModules() {
  std::lock_guard<std::mutex> g(StartedLock());
  TModuleEntries& list = Started();
  while (!list.empty()) {
    TModuleEntry e = list.back();
    list.pop_back();
    if (e.Finalize) e.Finalize();
  }
}
