// CRL benchmark: a CRL of 100,000 entries (each with a reason code) is
// loaded, looked up for a certificate it does not list (the first lookup
// decodes the serial numbers once into a flat list), looked up again, and
// decoded into entry objects; the times are printed beside `openssl crl`
// reading the same file, measured in the same run, with their ratios.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchModules.h"
#include "BenchSupport.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "keys/KeysModules.h"
#include "x509/QsVaultCRL.h"
#include "x509/X509Modules.h"

using BenchSupport::Seconds;
using BenchSupport::AppendDERLength;

namespace {

TBytes Element(Byte tag, const TBytes& content) {
  TBytes out{tag};
  AppendDERLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TBytes Time(const char* text) { return Element(0x17, TBytes(text, text + 13)); }

// A CRL (signature not valid; the lookups do not check it) with count
// entries, serials 0x100000 + i, issuer CN=bench.
TBytes MakeCRL(int count) {
  const TBytes sha256Rsa = Element(0x30, Cat({Element(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}),
                                              TBytes{0x05, 0x00}}));
  const TBytes name = Element(0x30, Element(0x31, Element(0x30, Cat({Element(0x06, {0x55, 0x04, 0x03}),
                                                                     Element(0x0C, {'b', 'e', 'n', 'c', 'h'})}))));
  const TBytes reason = Element(
      0x30, Element(0x30, Cat({Element(0x06, {0x55, 0x1D, 0x15}), Element(0x04, Element(0x0A, {0x01}))})));
  TBytes entries;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t serial = 0x100000u + static_cast<std::uint32_t>(i);
    const TBytes s = {static_cast<Byte>(serial >> 16), static_cast<Byte>(serial >> 8), static_cast<Byte>(serial)};
    const TBytes entry = Element(0x30, Cat({Element(0x02, s), Time("261201000000Z"), reason}));
    entries.insert(entries.end(), entry.begin(), entry.end());
  }
  const TBytes tbs = Element(0x30, Cat({Element(0x02, {0x01}), sha256Rsa, name, Time("261201000000Z"),
                                        Time("270101000000Z"), Element(0x30, entries)}));
  return Element(0x30, Cat({tbs, sha256Rsa, Element(0x03, TBytes(257, 0))}));
}

std::string TempDir() {
  char tmpl[] = "/tmp/brelix-crl-bench-XXXXXX";
  const char* p = mkdtemp(tmpl);
  return p ? p : "";
}

}  // namespace

int main() {
  // Freed memory is kept, so that the figures are of the decoder and not of
  // page faults after each trim.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  BenchSupport::StartModuleLayers({BaseModules(), CryptoModules(), KeysModules(), X509Modules()});
  const int count = 100000;
  const TBytes der = MakeCRL(count);
  const std::string dir = TempDir();
  if (dir.empty()) return 1;
  {
    std::ofstream out(dir + "/big.crl", std::ios::binary);
    out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  }
  // A certificate the CRL does not list, issued under CN=bench.
  const std::string make = "cd '" + dir +
                           "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem "
                           "-subj /CN=bench -days 2 -out c.pem >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    std::printf("openssl is needed for the reference\n");
    return 1;
  }
  TQsCertificate cert;
  cert.ImportFromFile(dir + "/c.pem");

  auto start = std::chrono::steady_clock::now();
  TQsCRL crl;
  crl.SetRawData(der);
  const double load = Seconds(start);
  TQsCRLReason reason;
  start = std::chrono::steady_clock::now();
  const bool firstHit = crl.IsRevoked(cert, reason);
  const double firstLookup = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) crl.IsRevoked(cert, reason);
  const double nextLookup = Seconds(start) / 1000;
  start = std::chrono::steady_clock::now();
  const int entries = crl.GetRevokedCertificates().GetCount();
  const double full = Seconds(start);

  start = std::chrono::steady_clock::now();
  const int rc = std::system(("openssl crl -inform DER -in '" + dir + "/big.crl' -noout").c_str());
  const double reference = Seconds(start);
  std::system(("rm -rf '" + dir + "'").c_str());

  std::printf("CRL of %d entries (%zu octets), listed=%d, entries decoded=%d\n", count, der.size(), firstHit ? 1 : 0,
              entries);
  std::printf("openssl crl (reference, process incl.) %8.2f ms%s\n", reference * 1e3, rc == 0 ? "" : " (failed)");
  std::printf("load (outer structure only)            %8.2f ms  ratio %6.3f\n", load * 1e3, load / reference);
  std::printf("first lookup (serial list)             %8.2f ms  ratio %6.3f\n", firstLookup * 1e3,
              firstLookup / reference);
  std::printf("next lookups                           %8.4f ms  ratio %6.5f\n", nextLookup * 1e3,
              nextLookup / reference);
  std::printf("entry objects (all %d)             %8.2f ms  ratio %6.3f\n", entries, full * 1e3, full / reference);
  std::printf("entry objects / serial list            %6.2f\n", full / firstLookup);
  return 0;
}
