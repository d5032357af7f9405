// Constant-time check of the crypto cores under valgrind: the secrets (keys,
// plaintexts, exponents, moduli) are marked undefined with
// VALGRIND_MAKE_MEM_UNDEFINED, so memcheck reports every conditional jump and
// every memory address computed from them. A clean run shows that no branch
// and no memory index depends on a secret. Outputs that are public by nature
// (ciphertexts, tags, signatures) are marked defined again before they are
// looked at. Run without valgrind the program only exercises the code.
//
// The ffdhe group runs the finite-field Diffie-Hellman of TLS 1.3 as its
// key share does it (TBigInteger::ModPowFixed): the public value 2^x and
// the shared value y^x modulo a 2048-bit prime, the exponent x secret from
// its octets (CreateFromBytesFixed, leading zero octets among them) to the
// octets of the result; "ffdhe-control" runs the same through ModPow and
// GetBytesPadded, which trim the exponent and the result, and must be
// reported.
// Usage: crypto_ct_check aes|chacha|hash|padding|modexp|ffdhe|control|ffdhe-control
// "control" leaks on purpose and must be reported (the check of the check).
// Each group runs on the portable code and on every hardware path valgrind
// can emulate: under valgrind the CPU shows ssse3, sse4.1, aes, pclmul, avx,
// avx2 and bmi2 only, so the SHA-NI, VAES/VPCLMULQDQ and AVX-512 paths
// (AES-GCM, ChaCha20, Poly1305, SHA-512, the IFMA exponentiation) do not
// run here. The modexp group runs the IFMA kernel's source, the one
// exponentiation and the pair, over emulated vector instructions, and the
// MULX/ADX Montgomery products directly where the CPU has them (valgrind
// hides ADX from CPUID but runs it); how the others are covered is in
// ConstantTimeProgram.cmake. The program is built
// with the Release flags.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "crypto/QsBigIntegerMag.h"
#include "crypto/QsCipher.h"
#include "crypto/QsCpuFeatures.h"
#include "tests/crypto/ct/CpuPaths.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"
#include "crypto/QsModpGroups.h"
#include "crypto/QsMontgomeryIfma.h"
#include "crypto/QsPadding.h"
#include "rtl/RtlModules.h"
#include "tests/crypto/ct/CpuHasMulx.h"

namespace {

TBytes Bytes(std::size_t n, unsigned seed) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(i * 131 + seed * 17 + 7);
  return b;
}

void Secret(void* p, std::size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void Public(const void* p, std::size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }
void Secret(TBytes& b) { Secret(b.data(), b.size()); }

unsigned Sink = 0;
void Use(const TBytes& b) {
  Public(b.data(), b.size());
  for (Byte x : b) Sink += x;
}

void CheckAes() {
  for (int keyLen : {16, 24, 32})
    for (TCipherMode mode : {cmECB, cmCBC, cmCTR, cmGCM}) {
      TBytes key = Bytes(static_cast<std::size_t>(keyLen), 1), plain = Bytes(16 * 19 + 5, 2);
      const TBytes iv = Bytes(mode == cmGCM ? 12 : 16, 3);
      Secret(key);
      Secret(plain);
      TCipher_Rijndael c;
      c.SetMode(mode);
      c.SetKey(key);
      c.SetIV(iv);
      if (mode == cmGCM) c.AAD = Bytes(37, 4);
      TBytes out(plain.size());
      const std::size_t n = mode == cmECB || mode == cmCBC ? 16 * 19 : plain.size();
      c.Encrypt(plain.data(), out.data(), n);
      if (mode == cmGCM) Use(c.GetTag());
      Use(out);
      // Short GCM messages on the same object: the tag block and the first
      // counter block are encrypted together (one block, a block and a tail).
      if (mode == cmGCM)
        for (std::size_t len : {16, 21}) {
          c.SetIV(iv);
          TBytes shortOut(len);
          c.Encrypt(plain.data(), shortOut.data(), len);
          Use(c.GetTag());
          Use(shortOut);
        }
      // Decryption (the ciphertext is public, the key is not); GCM's tag
      // comparison decides a public outcome, so it is left out here.
      if (mode != cmGCM) {
        TCipher_Rijndael d;
        d.SetMode(mode);
        d.SetKey(key);
        d.SetIV(iv);
        TBytes back(n);
        d.Decrypt(out.data(), back.data(), n);
        Use(back);
      }
    }
}

// Both modes, into a separate output and in place.
void CheckChaCha() {
  for (TCipherMode mode : {cmCTR, cmGCM})
    for (bool inPlace : {false, true}) {
      TBytes key = Bytes(32, 5), plain = Bytes(64 * 11 + 9, 6);
      Secret(key);
      Secret(plain);
      TCipher_Chacha20Poly1305 c;
      c.SetMode(mode);
      c.SetKey(key);
      c.SetIV(Bytes(12, 7));
      c.AAD = Bytes(21, 8);
      TBytes out(plain.size());
      if (inPlace) out = plain;
      c.Encrypt(inPlace ? out.data() : plain.data(), out.data(), plain.size());
      if (mode == cmGCM) Use(c.GetTag());
      Use(out);
    }
}

void CheckHashes() {
  TBytes data = Bytes(1000, 9), key = Bytes(40, 10);
  Secret(data);
  Secret(key);
  for (THashClass h : {&THash_SHA1::ClassInfo, &THash_SHA2_256::ClassInfo, &THash_SHA2_512::ClassInfo,
                       &THash_Blake2b::ClassInfo}) {
    auto hash = h->Create();
    Use(hash->ComputeHash(data.data(), data.size()));
    THMAC mac(h, key);
    Use(mac.ComputeHash(data));
  }
}

void CheckPadding() {
  for (std::size_t pad : {1, 5, 16}) {
    TBytes block = Bytes(32, 11);
    for (std::size_t i = 0; i < pad; ++i) block[31 - i] = static_cast<Byte>(pad);
    Secret(block);
    std::size_t length = 0;
    std::uint32_t ok = QsPadding::PKCS7CheckMask(block.data(), block.size(), 16, length);
    Public(&ok, sizeof ok);
    Public(&length, sizeof length);
    Sink += ok + static_cast<unsigned>(length);
  }
}

// The exponentiations of RSA-1024, RSA-2048 and RSA-4096 private operations
// with the Chinese remainder theorem: secret 512-, 1024- and 2048-bit primes
// as moduli (Montgomery set-up and base reduction included) and secret
// exponents; the base is public.
void CheckModExp() {
  for (int words : {16, 32, 64}) {
    TMag p(static_cast<std::size_t>(words)), d(static_cast<std::size_t>(words)), base(static_cast<std::size_t>(2 * words));
    for (int i = 0; i < words; ++i) {
      p[static_cast<std::size_t>(i)] = 0x9E3779B9u * static_cast<std::uint32_t>(i + 1) + 0x7F4A7C15u;
      d[static_cast<std::size_t>(i)] = 0x85EBCA6Bu * static_cast<std::uint32_t>(i + 3) + 0xC2B2AE35u;
    }
    for (int i = 0; i < 2 * words; ++i) base[static_cast<std::size_t>(i)] = 0x27D4EB2Fu * static_cast<std::uint32_t>(i + 5);
    p[0] |= 1;
    p.back() |= 0x80000000u;
    Secret(p.data(), p.size() * 4);
    Secret(d.data(), d.size() * 4);
    auto ctx = QsBigIntegerMag::BuildMontgomery(p);
    const TLimbs b = QsBigIntegerMag::ReduceConstantTime(base, *ctx);
    TLimbs r = QsBigIntegerMag::MontgomeryPowLimbs(b, d, *ctx);
    Public(r.data(), r.size() * 8);
    for (std::uint64_t x : r) Sink += static_cast<unsigned>(x);
    // The MULX/ADCX/ADOX products (general and squaring): valgrind's CPUID
    // hides ADX, so QsCpuFeatures never chooses them here, but its decoder
    // runs them; they are called directly when the CPU has them.
    if (CpuHasMulx()) {
      TLimbs x = QsBigIntegerMag::MontgomeryPowLimbs(b, d, *ctx, QsBigIntegerMag::mpMulx);
      Public(x.data(), x.size() * 8);
      for (std::uint64_t v : x) Sink += static_cast<unsigned>(v);
    }
    // The AVX-512 IFMA kernel: valgrind does not emulate AVX-512, so its
    // source runs here over the portable emulation of its four vector
    // instructions (multiply-add low and high, lane shift, broadcast), which
    // are data-independent in hardware. Everything else - the scalar chain
    // that picks the reduction factor, the carries, the window digits, the
    // table reads, the radix conversion and the final subtraction - is the
    // shipped code.
    if (QsMontgomeryIfma::RadixLimbs(ctx->N) != 0) {
      TLimbs e = QsMontgomeryIfma::PowLimbsEmulated(b, d, *ctx);
      Public(e.data(), e.size() * 8);
      for (std::uint64_t x : e) Sink += static_cast<unsigned>(x);
    }
    // The 64-limb products (the squaring from the 32-limb triangles and
    // the halves' product), with a shorter secret exponent.
    if (words == 64 && CpuHasMulx()) {
      TMag wide(2 * p.size());
      for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = p[i % p.size()] ^ static_cast<std::uint32_t>(i * 0x9E3779B9u);
      wide[0] |= 1;
      wide.back() |= 0x80000000u;
      Secret(wide.data(), wide.size() * 4);
      auto wideCtx = QsBigIntegerMag::BuildMontgomery(wide);
      const TLimbs wb = QsBigIntegerMag::ReduceConstantTime(base, *wideCtx);
      TLimbs x = QsBigIntegerMag::MontgomeryPowLimbs(wb, TMag(d.begin(), d.begin() + 8), *wideCtx,
                                                     QsBigIntegerMag::mpMulx);
      Public(x.data(), x.size() * 8);
      for (std::uint64_t v : x) Sink += static_cast<unsigned>(v);
    }
    // Both halves of the CRT interleaved: a second secret prime and
    // exponent (one word shorter, as d mod (q - 1) may be), the bases
    // reduced from the public value; on the IFMA kernel's source, and
    // (both exponents at the same width) on the 64-bit products stepped in
    // turn, as RSA-1024 and RSA-2048 run them where IFMA does not serve.
    if (words <= 32) {
      TMag q(p), d2(d.begin(), d.end() - 1);
      q[1] ^= 0x5A5A5A5Au;
      d2.back() |= 0x80000000u;
      Secret(q.data(), q.size() * 4);
      Secret(d2.data(), d2.size() * 4);
      auto ctx2 = QsBigIntegerMag::BuildMontgomery(q);
      const TLimbs b2 = QsBigIntegerMag::ReduceConstantTime(base, *ctx2);
      TLimbs r1, r2;
      if (QsMontgomeryIfma::RadixLimbs(ctx->N) != 0) {
        QsMontgomeryIfma::PowLimbsPairEmulated(b, d, *ctx, b2, d2, *ctx2, r1, r2);
        Public(r1.data(), r1.size() * 8);
        Public(r2.data(), r2.size() * 8);
        for (std::uint64_t x : r1) Sink += static_cast<unsigned>(x);
        for (std::uint64_t x : r2) Sink += static_cast<unsigned>(x);
      }
      TMag d3(d);
      d3[0] ^= 0x3C3C3C3Cu;
      Secret(d3.data(), d3.size() * 4);
      QsBigIntegerMag::MontgomeryPowLimbsPair(b, d, *ctx, b2, d3, *ctx2, r1, r2);
      Public(r1.data(), r1.size() * 8);
      Public(r2.data(), r2.size() * 8);
      for (std::uint64_t x : r1) Sink += static_cast<unsigned>(x);
      for (std::uint64_t x : r2) Sink += static_cast<unsigned>(x);
    }
  }
}

// Finite-field Diffie-Hellman with a secret exponent, as TLS 1.3's key share
// runs it: 2^x mod p and y^x mod p as octets of p's length (the public
// value is public once computed, the shared value stays secret to the
// end). Exponents of 256 octets with 0, 4 and 9 leading zero octets (a
// trimmed number would be shorter), p the 2048-bit MODP prime. With
// control, the old road: ModPow, whose exponent and result are trimmed.
void CheckFiniteFieldDH(bool control) {
  const auto p = TBigInteger::CreateFromBytes(QsModpGroups::ModpPrimeBytes(14));
  const auto two = TBigInteger::CreateFromInt(2);
  const auto peer = TBigInteger::CreateFromBytes(Bytes(255, 13));  // public
  for (std::size_t zeros : {0u, 4u, 9u}) {
    TBytes octets = Bytes(256, static_cast<unsigned>(20 + zeros));
    std::fill(octets.begin(), octets.begin() + static_cast<std::ptrdiff_t>(zeros), 0);
    Secret(octets);
    const auto x = TBigInteger::CreateFromBytesFixed(octets);
    TBytes y, z;
    if (control) {
      y = two->ModPow(*x, *p)->GetBytesPadded(256);
      z = peer->ModPow(*x, *p)->GetBytesPadded(256);
    } else {
      y = two->ModPowFixed(*x, *p);
      z = peer->ModPowFixed(*x, *p);
    }
    Use(y);
    Sink += static_cast<unsigned>(z.size());
  }
}

void CheckFiniteFieldDHSecret() { CheckFiniteFieldDH(false); }
void CheckFiniteFieldDHControl() { CheckFiniteFieldDH(true); }

// The negative control: a table lookup and a branch on a secret byte, which
// memcheck must report (this group is expected to fail under valgrind).
void CheckControl() {
  static const Byte table[256] = {1, 2, 3};
  TBytes secret = Bytes(4, 12);
  Secret(secret);
  Sink += table[secret[0]];
  if (secret[1] == 7) Sink += 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string group = argc > 1 ? argv[1] : "";
  TModuleEntries modules = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules()})
    modules.insert(modules.end(), layer.begin(), layer.end());
  StartModules(modules);
  void (*check)() = group == "aes"       ? &CheckAes
                    : group == "chacha"  ? &CheckChaCha
                    : group == "hash"    ? &CheckHashes
                    : group == "padding" ? &CheckPadding
                    : group == "modexp"  ? &CheckModExp
                    : group == "ffdhe"   ? &CheckFiniteFieldDHSecret
                    : group == "ffdhe-control" ? &CheckFiniteFieldDHControl
                    : group == "control" ? &CheckControl
                                         : nullptr;
  if (!check) {
    std::fprintf(stderr, "usage: crypto_ct_check aes|chacha|hash|padding|modexp|ffdhe|control|ffdhe-control\n");
    return 2;
  }
  RunOnCpuPaths(group.c_str(), check);
  StopModules();
  std::printf("done (%u)\n", Sink & 1);
  return 0;
}
