// Start-up state of the data-type mapping module. See JWDataTypeMap.h.
#include "typemap/JWDataTypeMap.h"

#include <mutex>

namespace JWDataTypeMap {

namespace {
std::mutex StateLock;
std::unique_ptr<TDBTypeInfos> TypeInfos;
std::shared_ptr<const TFormatSettings> Settings;
}  // namespace

TDBTypeInfos& DBTypeInfos() {
  std::lock_guard<std::mutex> g(StateLock);
  if (!TypeInfos) AssertionFailed("The database type registry is not started");
  return *TypeInfos;
}

const TFormatSettings& ConvertFormatSettings() {
  static const TFormatSettings fallback;
  std::lock_guard<std::mutex> g(StateLock);
  return Settings ? *Settings : fallback;
}

void Initialize() {
  std::lock_guard<std::mutex> g(StateLock);
  TypeInfos = std::make_unique<TDBTypeInfos>();
  // Published once: references handed out stay valid for the process.
  if (!Settings) Settings = std::make_shared<const TFormatSettings>(DefaultFormatSettings());
}

void Finalize() {
  std::lock_guard<std::mutex> g(StateLock);
  TypeInfos.reset();
  TConverterDirectory::Clear();
  // The settings stay: a snapshot is never freed while a reference to it may be held.
}

}  // namespace JWDataTypeMap
