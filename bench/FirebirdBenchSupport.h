// Helpers shared by the benchmarks that talk to the Firebird test server:
// starting every layer's modules and attaching with the test settings
// (BRELIX_FB_HOST, BRELIX_FB_PORT, BRELIX_FB_DATABASE, BRELIX_FB_USER, BRELIX_FB_PASSWORD,
// the same defaults as the tests).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "access/AccessModules.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "firebird/FirebirdModules.h"
#include "firebird/ZQNConnection.h"
#include "memdata/MemdataModules.h"
#include "net/NetModules.h"
#include "rtl/ModuleList.h"
#include "rtl/RtlModules.h"
#include "typemap/TypemapModules.h"

namespace FirebirdBenchSupport {

inline std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Starts the modules of every layer up to the Firebird layer, in order.
inline void StartAllModules() {
  TModuleEntries modules = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules(), NetModules(), MemdataModules(),
                                      TypemapModules(), AccessModules(), FirebirdModules()})
    modules.insert(modules.end(), layer.begin(), layer.end());
  StartModules(modules);
}

// A connection to the test server with the test settings, not yet attached.
inline std::unique_ptr<TGDSConnection> NewTestConnection() {
  std::unique_ptr<TGDSConnection> c = TJWConnection::New<TGDSConnection>();
  c->SetProp(JWProps::prServer, Variant(Env("BRELIX_FB_HOST", "127.0.0.1")));
  c->SetProp(JWProps::prPort, Variant(static_cast<std::int32_t>(std::stoi(Env("BRELIX_FB_PORT", "3050")))));
  c->SetProp(JWProps::prDatabase, Variant(Env("BRELIX_FB_DATABASE", "/var/lib/firebird/3.0/data/brelix_test.fdb")));
  c->SetProp(JWProps::prUsername, Variant(Env("BRELIX_FB_USER", "SYSDBA")));
  c->SetProp(JWProps::prPassword, Variant(Env("BRELIX_FB_PASSWORD", "masterkey")));
  return c;
}

}  // namespace FirebirdBenchSupport
