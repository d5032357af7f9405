// libFuzzer target over the PKCS#12 reader: the input is imported as a PFX
// with the password "pw" (MAC check, authenticated safe, PBE decryption,
// bags, pairing), and the same octets are also read as a bare SafeContents
// (the bag reader without the MAC in front of it). Iteration counts are
// limited low (FuzzKDFLimits, four derivations' worth per import) so that
// each input stays cheap. Any failure must be an
// EQsError or a run-time exception; a crash, hang, leak or sanitizer
// report is a finding, and so is a bag whose item is not of its list's
// class.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_modules.h"
#include "rtl/Exceptions.h"
#include "x509/QsPKCS12.h"

namespace {
void CheckLists(const TQsPKCS12Processor& p) {
  for (const auto& bag : p.Keys)
    if (bag->Item && !bag->GetKey()) std::abort();
  for (const auto& bag : p.Certificates) {
    if (!bag->GetCertificate()) std::abort();
    try {
      bag->GetCertificate()->GetSubject();
      bag->GetCertificate()->GetKey();
    } catch (const Exception&) {
    }
  }
  for (const auto& bag : p.CRLs)
    if (!bag->GetCRL()) std::abort();
  for (const auto& bag : p.Secrets)
    if (bag->Item) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartX509Modules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TBytes input(data, data + size);
  TQsPKCS12Processor p;
  const std::int64_t iterations = FuzzKDFLimits().MaxIterations;
  p.SetIterationLimits(iterations, 4 * iterations);
  try {
    TBytesStream stream(input);
    p.ImportFromStream(stream, "pw");
  } catch (const Exception&) {
  }
  CheckLists(p);
  p.Clear();
  try {
    p.ParseSafeContents(input, "pw");
  } catch (const Exception&) {
  }
  CheckLists(p);
  return 0;
}
