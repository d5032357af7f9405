// libFuzzer target over the CRL reader: the input is imported as PEM or
// DER; an accepted CRL is read through its getters, its entries and their
// extensions are decoded, the serial lookup runs in both decoding stages
// with a fixed certificate, and the export must give the same octets. Any
// failure must be an EQsError or a run-time exception; a crash, hang, leak
// or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_modules.h"
#include "rtl/Exceptions.h"
#include "x509/QsVaultCRL.h"

namespace {
// A self-signed Ed25519 certificate (openssl req -x509, CN=int, serial
// 1001, the issuer name and a serial of the seed CRLs) for the lookup.
const char* const LookupCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBHjCB0aADAgECAgIQATAFBgMrZXAwDjEMMAoGA1UEAwwDaW50MB4XDTI2MTIx\n"
    "NDIyMjY0MloXDTM2MTIxMTIyMjY0MlowDjEMMAoGA1UEAwwDaW50MCowBQYDK2Vw\n"
    "AyEAplsbVkFW3+FblA/J+MOZjPXU/muuwoa3HJfsW4M2hVqjUzBRMB0GA1UdDgQW\n"
    "BBTwzz39jpZdkaHOY7Q7FbxLkIp1wzAfBgNVHSMEGDAWgBTwzz39jpZdkaHOY7Q7\n"
    "FbxLkIp1wzAPBgNVHRMBAf8EBTADAQH/MAUGAytlcANBAKP8oMEoMTLRZh8pKlhk\n"
    "hfr2/vR4ZFxn+l8oyeVFh3jiX6fBKFc1oNLQSJsskv/bDcHyi0KCkwXtTmWTbhNW\n"
    "GQQ=\n"
    "-----END CERTIFICATE-----\n";
TQsCertificate* Certificate = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartX509Modules();
  const std::string pem = LookupCertificate;
  TBytesStream stream(TBytes(pem.begin(), pem.end()));
  Certificate = new TQsCertificate();  // lives for the whole run
  Certificate->ImportFromStream(stream);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TQsCRL crl;
  try {
    TBytesStream stream(TBytes(data, data + size));
    crl.ImportFromStream(stream);
  } catch (const Exception&) {
    if (crl.GetReady()) std::abort();  // a refused input leaves no CRL
    return 0;
  }
  const TBytes raw = crl.GetRawData();
  auto guarded = [](auto&& f) {
    try {
      f();
    } catch (const Exception&) {
    }
  };
  guarded([&] { crl.GetVersion(); });
  guarded([&] { crl.GetIssuer(); });
  guarded([&] { crl.GetThisUpdate(); });
  guarded([&] { crl.GetNextUpdate(); });
  guarded([&] { crl.GetExtensions(); });
  guarded([&] { crl.IsDelta(); });
  TQsCRLReason reason;
  if (Certificate != nullptr) guarded([&] { crl.IsRevoked(*Certificate, reason); });
  guarded([&] {
    TQsRevokedCertificates& entries = crl.GetRevokedCertificates();
    for (int i = 0; i < entries.GetCount(); ++i)
      guarded([&] { entries.GetRevokedCertificate(i)->GetExtensions(); });
  });
  if (Certificate != nullptr) guarded([&] { crl.IsRevoked(*Certificate, reason); });
  TBytesStream out;
  crl.ExportToStream(out, cfCER);
  if (out.Bytes() != raw) std::abort();
  return 0;
}
