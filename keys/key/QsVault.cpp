// Module QsVault start-up and its global random source (see QsVault.h).
#include "keys/key/QsVault.h"

#include "base/QsConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/Sync.h"

namespace QsVault {
namespace {

// Holds one random source for the whole process, created at module start-up and released at
// shut-down. Access to the shared pointer takes ModuleLock, and callers get their own counted
// reference, so a source in use outlives the shut-down.
TCriticalSection ModuleLock;
RefPtr<IQsRandom> ModuleRandom;  // set at module start-up

void Initialize() {
  TLock guard(ModuleLock);
  ModuleRandom = RefPtr<IQsRandom>(new TQsRandomLFSR());
}

void Finalize() {
  TLock guard(ModuleLock);
  ModuleRandom.Reset();
}

}  // namespace

RefPtr<IQsRandom> GlobalRandom() {
  TLock guard(ModuleLock);
  return ModuleRandom;
}

IQsRandom* RandomOrGlobal(IQsRandom* random, RefPtr<IQsRandom>& holder) {
  if (random) return random;
  // The raw pointer returned below is kept alive by holder, which must therefore outlast its use.
  holder = GlobalRandom();
  if (!holder) throw Exception(QsConsts::sinternalerror);
  return holder.Get();
}

TBytes RandomBytes(std::size_t count) {
  RefPtr<IQsRandom> holder;
  IQsRandom* random = RandomOrGlobal(nullptr, holder);
  TBytes out(count);
  if (count) random->Random(out.data(), static_cast<int>(count));
  return out;
}

TModuleEntry ModuleEntry() { return {"QsVault", &Initialize, &Finalize}; }

}  // namespace QsVault
