// libFuzzer target over the user record reader: the input is read as the
// record of a user named as the record says; an accepted record is written
// again, read back and written once more, which must give the same octets,
// and the password and key checks run on the result. Any failure must be
// an EQsError or a run-time exception, and a refused record must leave the
// user not Ready; a crash, hang, leak or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_modules.h"
#include "keys/asn1/QsReaderWriter.h"
#include "keys/store/QsVaultUser.h"
#include "rtl/Exceptions.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartKeyModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TBytes input(data, data + size);
  // The name the record carries, so that the reader gets past the name check.
  std::string name = "user";
  try {
    TSSH2DataReader reader(input);
    reader.ReadByte();
    const TBytes bytes = reader.ReadString();
    if (!bytes.empty()) name.assign(bytes.begin(), bytes.end());
  } catch (const Exception&) {
  }
  TQsUser user;
  user.SetItemName(name);
  try {
    user.ReadRecord(input);
  } catch (const Exception&) {
    if (user.GetReady()) std::abort();
    return 0;
  }
  try {
    const TBytes first = user.WriteRecord(true);
    TQsUser again;
    again.SetItemName(name);
    again.ReadRecord(first);
    if (again.WriteRecord(true) != first) std::abort();
    TQsSSHClientInfo info;
    bool accept = false;
    user.CheckPassword(info, std::string(input.begin(), input.begin() + std::min<std::size_t>(input.size(), 8)),
                       accept);
    if (user.GetKey() && user.GetKey()->GetReady() && again.GetKey() && again.GetKey()->GetReady())
      user.CheckKey(info, *again.GetKey(), accept);
  } catch (const Exception&) {
  }
  return 0;
}
