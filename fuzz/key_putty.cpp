// libFuzzer target over the PuTTY private key file reader: the input is the
// file's text, read with an empty password (first octet even) or "pw".
// Argon2 costs are bounded by the reader's caps; to keep each run short
// this harness skips inputs that name costs above a few KiB and passes.
// A crash, hang, leak, sanitizer report, or a refused file that leaves the
// key Ready is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_modules.h"
#include "keys/QsPEM.h"
#include "keys/QsVaultKey.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartKeyModules();
  return 0;
}

namespace {

// True when a line names an Argon2 cost above the harness's small bound.
bool Costly(const std::vector<std::string>& lines) {
  for (const std::string& raw : lines) {
    const std::string line = TrimStr(raw);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = TrimStr(line.substr(0, colon));
    if (!SameTextAscii(name, "Argon2-Memory") && !SameTextAscii(name, "Argon2-Passes") &&
        !SameTextAscii(name, "Argon2-Parallelism"))
      continue;
    const std::string value = TrimStr(line.substr(colon + 1));
    if (value.size() > 4 || std::atoi(value.c_str()) > (SameTextAscii(name, "Argon2-Memory") ? 64 : 2)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string password = data[0] % 2 ? "pw" : "";
  const auto lines = QsPEM::SplitLines(std::string(data + 1, data + size));
  if (!password.empty() && Costly(lines)) return 0;
  TQsKey key;
  try {
    key.ReadPuTTYKey(lines, password);
  } catch (const Exception&) {
    if (key.GetReady()) std::abort();
    return 0;
  }
  try {
    key.EncodeSSH2PublicKeyBlob();
  } catch (const Exception&) {
  }
  return 0;
}
