// ASN.1 engine benchmark. Decodes a 1 MiB OCTET STRING in the constructed
// BER form that streamed CMS uses (4096-octet segments, indefinite lengths)
// beside the same content in DER, and looks up every row of the OID name
// table beside a std::unordered_map of the same rows, printing the time of
// each and their ratio; then the start-up of the ASN.1 and OID modules.
// The allocator is told to keep freed memory (mallopt), so that the
// figures are of the decoder and not of page faults after each trim.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchModules.h"
#include "BenchSupport.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "keys/KeysModules.h"
#include "keys/asn1/QsASN1.h"
#include "rtl/ModuleList.h"
#include "x509/QsOIdNames.h"
#include "x509/QsOIdNamesTable.h"
#include "x509/X509Modules.h"

using BenchSupport::Seconds;
using BenchSupport::AppendDERLength;

namespace {

constexpr std::size_t ContentSize = 1 << 20;
constexpr std::size_t Segment = 4096;

// Seconds per decode and read of the content; the content size is checked.
double DecodeTime(const TBytes& input, int rounds) {
  TQsASN1Compiler c;
  std::size_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    if (!c.ParseBytes(asn1_EC_POINT_DESC, input)) return -1;
    total += c.GetRoot()->GetContent().size();
  }
  const double s = Seconds(start) / rounds;
  return total == ContentSize * static_cast<std::size_t>(rounds) ? s : -1;
}

}  // namespace

int main() {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  BenchSupport::StartModuleLayers({BaseModules(), CryptoModules(), KeysModules(), X509Modules()});

  TBytes content(ContentSize);
  for (std::size_t i = 0; i < ContentSize; ++i) content[i] = static_cast<Byte>(i * 131 + 7);
  TBytes der{0x04};
  AppendDERLength(der, ContentSize);
  der.insert(der.end(), content.begin(), content.end());
  TBytes ber{0x24, 0x80};
  for (std::size_t at = 0; at < ContentSize; at += Segment) {
    ber.push_back(0x04);
    AppendDERLength(ber, Segment);
    ber.insert(ber.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
               content.begin() + static_cast<std::ptrdiff_t>(at + Segment));
  }
  ber.insert(ber.end(), {0x00, 0x00});
  const int rounds = 200;
  DecodeTime(der, 5);  // warm-up
  DecodeTime(ber, 5);
  const double tDer = DecodeTime(der, rounds), tBer = DecodeTime(ber, rounds);
  if (tDer < 0 || tBer < 0) {
    std::printf("decode failed\n");
    return 1;
  }
  std::printf("1 MiB OCTET STRING, decode and read: DER %.3f ms, BER 4096-octet segments %.3f ms, ratio %.2f\n",
              tDer * 1e3, tBer * 1e3, tBer / tDer);

  std::unordered_map<std::string, std::string> reference;
  std::vector<std::string> oids;
  for (int i = 0; i < QsOIdNames::OIdNameTableCount; ++i) {
    reference.emplace(QsOIdNames::OIdNameTable[i].OId, QsOIdNames::OIdNameTable[i].Name);
    oids.emplace_back(QsOIdNames::OIdNameTable[i].OId);
  }
  const int lookupRounds = 200;
  std::size_t a = 0, b = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < lookupRounds; ++r)
    for (const std::string& oid : oids) a += QsOIdNames::OIdToName(oid).size();
  const double tIndex = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < lookupRounds; ++r)
    for (const std::string& oid : oids) b += reference.find(oid)->second.size();
  const double tMap = Seconds(start);
  const double perLookup = 1e9 / (static_cast<double>(lookupRounds) * static_cast<double>(oids.size()));
  std::printf("OID to name (a new string), %zu rows: index %.1f ns, unordered_map (a reference) %.1f ns, "
              "ratio %.2f%s\n",
              oids.size(), tIndex * perLookup, tMap * perLookup, tIndex / tMap, a == b ? "" : " (names differ)");

  TModuleEntries startUp = KeysModules();
  const TModuleEntries x509 = X509Modules();
  startUp.insert(startUp.end(), x509.begin(), x509.end());
  double best = 1e9;
  for (int round = 0; round < 50; ++round) {
    for (auto it = startUp.rbegin(); it != startUp.rend(); ++it) it->Finalize();
    const auto t = std::chrono::steady_clock::now();
    for (const TModuleEntry& e : startUp) e.Initialize();
    const double us = Seconds(t) * 1e6;
    if (us < best) best = us;
  }
  std::printf("start-up of the ASN.1 and OID modules: %.1f us (best of 50)\n", best);
  StopModules();
  return a == b ? 0 : 1;
}
