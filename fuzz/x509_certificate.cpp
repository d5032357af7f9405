// libFuzzer target over the X.509 certificate reader: the input is imported
// as PEM or DER; an accepted certificate is read through every getter
// (names, dates, extensions, public key), checked as its own issuer and as
// a one-certificate chain, and exported again, which must give the same
// octets. Any failure must be an EQsError or a run-time exception; a
// crash, hang, leak or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_modules.h"
#include "rtl/Exceptions.h"
#include "x509/QsVaultCertificateChain.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartX509Modules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TQsCertificate cert;
  try {
    TBytesStream stream(TBytes(data, data + size));
    cert.ImportFromStream(stream);
  } catch (const Exception&) {
    if (cert.GetReady()) std::abort();  // a refused input leaves no certificate
    return 0;
  }
  const TBytes raw = cert.GetRawData();
  auto guarded = [](auto&& f) {
    try {
      f();
    } catch (const Exception&) {
    }
  };
  guarded([&] { cert.GetVersion(); });
  guarded([&] { cert.GetSerialNumber(); });
  guarded([&] { cert.GetNotBefore(); });
  guarded([&] { cert.GetNotAfter(); });
  guarded([&] { cert.GetSubject(); });
  guarded([&] { cert.GetIssuer(); });
  guarded([&] { cert.GetSignatureAlgorithm(); });
  guarded([&] { cert.GetSubjectKeyIdentifier(); });
  guarded([&] { cert.GetFingerprintString(haSHA2_256); });
  guarded([&] {
    // Keep the arithmetic small: signatures only for moderate key sizes.
    if (cert.GetKey().GetBitCount() <= 4096) {
      cert.GetIsSelfSigned();
      std::vector<TQsCertificate*> chain{&cert};
      TQsCertificateChain::Verify(nullptr, chain);
    }
  });
  TBytesStream out;
  cert.ExportToStream(out, cfCER);
  if (out.Bytes() != raw) std::abort();
  return 0;
}
