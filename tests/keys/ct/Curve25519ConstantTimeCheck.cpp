// Constant-time check of the Curve25519 arithmetic under valgrind: the
// secret scalars, seeds and messages are marked undefined with
// VALGRIND_MAKE_MEM_UNDEFINED, so memcheck reports every conditional jump
// and every memory address computed from them; the results (public once
// computed) are marked defined again before they are looked at. X25519 runs
// with a secret scalar (the peer's point is public); Ed25519 makes the
// public key and the signature of a secret seed and message. The base-point
// tables are built on first use inside this check, from public data only.
// The check runs on the portable code and on every hardware path valgrind
// can emulate (SHA-512 has one: AVX2; its AVX-512VL build of the same
// source, which valgrind cannot run, is covered as ConstantTimeProgram.cmake
// says). The MULX/ADX X25519 ladder is called directly when /proc/cpuinfo
// lists bmi2 and adx: valgrind's CPUID hides ADX, so the automatic choice
// never takes it there, but its decoder runs it. The program is built with the Release flags. Run without valgrind
// it only exercises the code.
#include <valgrind/memcheck.h>

#include <cstdio>

#include "tests/crypto/ct/CpuHasMulx.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "crypto/QsCpuFeatures.h"
#include "tests/crypto/ct/CpuPaths.h"
#include "keys/curves/QsCurve25519.h"
#include "rtl/ModuleList.h"
#include "rtl/RtlModules.h"

namespace {

TBytes Bytes(std::size_t n, unsigned seed) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(i * 131 + seed * 17 + 7);
  return b;
}

void Secret(TBytes& b) { VALGRIND_MAKE_MEM_UNDEFINED(b.data(), b.size()); }

unsigned Sink = 0;
void Use(const TBytes& b) {
  VALGRIND_MAKE_MEM_DEFINED(b.data(), b.size());
  for (Byte x : b) Sink += x;
}

void CheckCurve25519(bool mulx) {
  TBytes u(32, 0);
  u[0] = 9;
  for (unsigned seed : {13u, 14u}) {
    TBytes scalar = Bytes(32, seed);
    Secret(scalar);
    const TBytes point = QsCurve25519::X25519ScalarMult(scalar, u);
    Use(point);
    TBytes shared = QsCurve25519::X25519ScalarMult(scalar, point);
    Use(shared);
    if (mulx) {
      Use(QsCurve25519::X25519ScalarMult(scalar, u, QsCurve25519::xpMulx));
      Use(QsCurve25519::X25519ScalarMult(scalar, point, QsCurve25519::xpMulx));
    }

    TBytes edSeed = Bytes(32, seed + 2), message = Bytes(100, seed + 3);
    Secret(edSeed);
    Secret(message);
    TBytes publicKey = QsCurve25519::Ed25519PublicKeyFromSeed(edSeed);
    Use(publicKey);
    Use(QsCurve25519::Ed25519Sign(message, edSeed, publicKey));
  }
}

}  // namespace

int main() {
  TModuleEntries modules = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules()})
    modules.insert(modules.end(), layer.begin(), layer.end());
  StartModules(modules);
  const bool mulx = CpuHasMulx();
  std::printf("X25519 MULX/ADX ladder: %s\n", mulx ? "checked (called directly)" : "not on this CPU");
  RunOnCpuPaths("curve25519", [mulx] { CheckCurve25519(mulx); });
  StopModules();
  std::printf("done (%u)\n", Sink & 1);
  return 0;
}
