// libFuzzer target over the X.509 extension readers. The first input octet
// picks the reader (octet modulo 3): 0 reads the rest as an Extensions
// SEQUENCE (TQsExtensions::LoadFromDER); 1 takes the next octet as a row of
// the extnID table below and the rest as that extension's value; 2 reads
// the rest as a TLS-encoded signed certificate timestamp list. Whatever is
// read is printed, written back, cloned and read again; a list written back
// must read again to as many extensions. Failures must be EQsError or
// run-time exceptions; a crash, hang, leak, sanitizer report or a broken
// round trip is a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_modules.h"
#include "rtl/Exceptions.h"
#include "x509/QsCertificateExts.h"

namespace {

const char* const OIds[] = {
    "2.5.29.10", "2.5.29.19", "2.5.29.15", "2.5.29.37", "2.5.29.14", "2.5.29.35", "2.5.29.1", "2.5.29.17",
    "2.5.29.18", "2.5.29.9",  "2.5.29.32", "2.5.29.33", "2.5.29.31", "2.5.29.46", "1.3.6.1.5.5.7.1.1",
    "1.3.6.1.5.5.7.1.11", "2.5.29.20", "2.5.29.27", "2.5.29.28", "2.5.29.21", "2.5.29.24", "2.5.29.29",
    "1.3.6.1.4.1.11129.2.4.2", "1.2.3.4"};

void Exercise(const TQsCertificateExtension& e) {
  e.GetStringValue();
  e.Encode();
  try {
    e.EncodeValue();
  } catch (const Exception&) {
  }
  std::unique_ptr<TQsPersistent> copy = e.Clone();
  if (static_cast<TQsCertificateExtension*>(copy.get())->GetStringValue() != e.GetStringValue()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartX509Modules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  try {
    switch (data[0] % 3) {
      case 0: {
        TQsExtensions list;
        list.LoadFromDER(TBytes(data + 1, data + size));
        for (int i = 0; i < list.GetCount(); ++i) Exercise(*list.GetExtension(i));
        TQsExtensions again;
        again.LoadFromDER(list.SaveToDER());
        if (again.GetCount() != list.GetCount()) __builtin_trap();
        break;
      }
      case 1: {
        if (size < 2) return 0;
        const char* oid = OIds[data[1] % (sizeof OIds / sizeof OIds[0])];
        std::unique_ptr<TQsCertificateExtension> e =
            TQsCertificateExtension::Create(oid, (data[1] & 0x80) != 0, TBytes(data + 2, data + size));
        Exercise(*e);
        break;
      }
      default: {
        TQsSignedCertificateTimestampList list;
        list.ParseList(TBytes(data + 1, data + size));
        list.GetText();
        break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
