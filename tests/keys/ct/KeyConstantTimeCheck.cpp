// Constant-time check of the RSA decryption-block checks under valgrind:
// the decrypted blocks are marked undefined (VALGRIND_MAKE_MEM_UNDEFINED),
// so memcheck reports every conditional jump and every memory address
// computed from them. Only the verdict and the message start are marked
// defined again, as the decryption reveals them anyway. A clean run shows
// that which check failed does not show in the time taken.
// Usage: key_ct_check (well-formed and malformed PKCS#1 v1.5 type 2 and
// OAEP blocks); run without valgrind it only exercises the code.
#include <valgrind/memcheck.h>

#include <cstdio>

#include "keys/QsVaultKey.h"

namespace {

void Secret(void* p, std::size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void Public(const void* p, std::size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

unsigned Sink = 0;

void Report(std::uint32_t good, std::uint32_t start) {
  Public(&good, sizeof good);
  Public(&start, sizeof start);
  Sink += good ? start : 1;
}

void CheckType2() {
  for (int variant = 0; variant < 5; ++variant) {
    TBytes block(256, 0x5A);
    block[0] = 0;
    block[1] = 2;
    block[200] = 0;
    if (variant == 1) block[1] = 1;       // wrong type
    if (variant == 2) block[5] = 0;       // padding too short
    if (variant == 3) block[200] = 0x11;  // no separator
    if (variant == 4) block[0] = 3;       // wrong first octet
    Secret(block.data(), block.size());
    std::uint32_t start = 0;
    const std::uint32_t good = QsVaultKey::CheckPKCS1Type2(block.data(), 256, start);
    Report(good, start);
  }
}

void CheckOAEP() {
  const TBytes lHash(32, 0x33);
  for (int variant = 0; variant < 5; ++variant) {
    TBytes db(256 - 33, 0);
    for (int i = 0; i < 32; ++i) db[i] = 0x33;
    db[150] = 1;
    for (std::size_t i = 151; i < db.size(); ++i) db[i] = static_cast<Byte>(i);
    Byte first = 0;
    if (variant == 1) first = 1;        // wrong first octet
    if (variant == 2) db[7] ^= 1;       // wrong label hash
    if (variant == 3) db[100] = 9;      // junk before the 01
    if (variant == 4) db[150] = 0;      // no 01 (the message has none either)
    if (variant == 4)
      for (std::size_t i = 151; i < db.size(); ++i) db[i] = static_cast<Byte>(i % 2 ? 2 : 0);
    Secret(db.data(), db.size());
    Secret(&first, 1);
    std::uint32_t start = 0;
    const std::uint32_t good = QsVaultKey::CheckOAEP(first, db.data(), static_cast<std::uint32_t>(db.size()),
                                                     lHash.data(), 32, start);
    Report(good, start);
  }
}

}  // namespace

int main() {
  CheckType2();
  CheckOAEP();
  std::printf("checked (%u)\n", Sink);
  return 0;
}
