// Throughput of the hashes and ciphers on 16 KiB buffers beside OpenSSL's,
// then AES-GCM on 16 KiB with input and output placed as consecutive heap
// blocks place them (in place; output 16 KiB + 16 or 64 KiB + 16 bytes
// after the input; input 16 KiB + 16 after the output), OpenSSL on the same
// placement, then whole messages as applications send them: AES-128-GCM and
// ChaCha20-Poly1305 messages of 16 B, 1 KiB and 16 KiB (nonce, encryption
// and tag each) and HMAC-SHA-256 tags of 64 B and 16 KiB messages (key set
// up each time, as one-shot HMAC does), then the public-key operations
// through the key object (TQsKey) per second: RSA-1024, -2048, -3072 and
// -4096 PKCS#1 v1.5 SHA-256 sign and verify, ECDSA P-256 sign and verify
// of a SHA-256 digest, Ed25519 sign and verify of a 64-octet message,
// X25519.
// Two pairs per algorithm: our fastest path on this CPU beside OpenSSL as it
// runs here, and our portable code (every CPU extension switched off through
// QsCpuFeatures::Restrict) beside OpenSSL with its CPU paths switched off
// (OPENSSL_ia32cap=0:0). Each figure is the median of several rounds; the
// ratios are ours / OpenSSL.
//
// The reference is the system's libcrypto loaded into this process twice
// (dlmopen, two link-map namespaces: one as it starts, one started with
// OPENSSL_ia32cap=0:0), called through its EVP functions on the same buffer
// and key sizes as `openssl speed -evp`. Within a measurement ours and
// OpenSSL's alternate in groups of about 50 microseconds, and rates are per
// second of this thread's CPU time, so a busy machine slows both alike.
// The message and public-key figures need the in-process reference. With
// --speed (or when libcrypto cannot be loaded) the buffer reference is
// `openssl speed -evp` run beside each round instead (one second per run).
//
// Usage: crypto_bench [seconds per measurement, default 0.5] [--no-openssl]
//                     [--rounds N, default 3] [--only NAME] [--speed]
//                     [--cpu avx2]
// --cpu avx2 measures the first pair as on a processor without AVX-512:
// our code limited to the extensions up to AVX2 (with AES-NI, VAES,
// VPCLMULQDQ, SHA-NI, BMI2 and ADX where present), OpenSSL held to the same
// (OPENSSL_ia32cap with the AVX-512 bits of CPUID leaf 7 cleared). Each
// libcrypto copy reads OPENSSL_ia32cap in its constructor, so the variable
// set just before its dlmopen reaches it: with OpenSSL 3.0.22 the copy's
// capability words (OPENSSL_ia32cap_P) hold leaf 7 with AVX-512 F, DQ,
// IFMA, CD, BW, VL, VBMI, VBMI2, VNNI, BITALG and VPOPCNTDQ clear and AVX2,
// BMI1/2, ADX, SHA, VAES and VPCLMULQDQ kept, and its ChaCha20 and RSA-2048
// rates fall to those of its AVX2 paths.
// The machine may be busy: CPU time counts only this thread's, and
// `taskset -c N crypto_bench ...` keeps the thread on one core.
#include <dlfcn.h>
#include <immintrin.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CpuClassSupport.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "crypto/QsCipher.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"
#include "keys/KeysModules.h"
#include "keys/curves/QsCurve25519.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/RtlModules.h"

namespace {

constexpr std::size_t BufferSize = 16384;

double Measure(double seconds, const std::function<void()>& step) {
  using Clock = std::chrono::steady_clock;
  step();  // warm up
  std::size_t rounds = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 16; ++i) step();
    rounds += 16;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(rounds * BufferSize) / elapsed / 1e6;
}

// MB/s reported by `openssl speed -evp name` for 16 KiB blocks; 0 when it
// cannot be run. capMask, when given, is put into OPENSSL_ia32cap.
double OpensslSpeed(const char* name, const char* capMask) {
  std::string cmd;
  if (capMask) cmd += std::string("OPENSSL_ia32cap='") + capMask + "' ";
  cmd += std::string("openssl speed -bytes 16384 -seconds 1 -evp ") + name + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char line[512];
  double value = 0;
  while (std::fgets(line, sizeof line, p)) {
    // The result line starts with the algorithm name and ends in "<n>k".
    const char* last = std::strrchr(line, ' ');
    if (!last) continue;
    double v = 0;
    char unit = 0;
    if (std::sscanf(last, " %lfk%c", &v, &unit) >= 1 && std::strchr(line, '.') && line[0] != '+' &&
        std::strstr(line, "type") == nullptr && std::strstr(line, "Doing") == nullptr)
      value = v * 1000 / 1e6;
  }
  pclose(p);
  return value;
}

// Clears the upper halves of the vector registers when the CPU has AVX.
// Code that leaves them dirty (as OpenSSL's AVX-512 paths can) slows every
// later SSE instruction of the thread several times over on some CPUs;
// each portable measurement starts from a clean state.
__attribute__((target("avx"))) void ZeroUpperAvx() { _mm256_zeroupper(); }
void CleanVectorState() {
  if (__builtin_cpu_supports("avx")) ZeroUpperAvx();
}

// A xorshift generator in the shape of OpenSSL's RAND_METHOD (seed, bytes,
// cleanup, add, pseudorand, status).
int BenchRandomBytes(unsigned char* buf, int num) {
  static thread_local std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < num; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    buf[i] = static_cast<unsigned char>(state >> 24);
  }
  return 1;
}
int BenchRandomSeed(const void*, int) { return 1; }
void BenchRandomCleanup() {}
int BenchRandomAdd(const void*, int, double) { return 1; }
int BenchRandomStatus() { return 1; }
struct TRandMethod {
  int (*Seed)(const void*, int);
  int (*Bytes)(unsigned char*, int);
  void (*Cleanup)();
  int (*Add)(const void*, int, double);
  int (*PseudoRand)(unsigned char*, int);
  int (*Status)();
};
const TRandMethod BenchRandMethod = {BenchRandomSeed,  BenchRandomBytes, BenchRandomCleanup,
                                     BenchRandomAdd, BenchRandomBytes, BenchRandomStatus};

// OpenSSL's EVP entry points in one loaded copy of libcrypto (opaque
// pointers as void*); Loaded() false when the library or a symbol is
// missing.
class TLibCrypto {
 public:
  // capMask, when given, is put into OPENSSL_ia32cap while the copy starts.
  explicit TLibCrypto(const char* capMask) {
    if (capMask) setenv("OPENSSL_ia32cap", capMask, 1);
    Handle = dlmopen(LM_ID_NEWLM, "libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (capMask) unsetenv("OPENSSL_ia32cap");
    if (!Handle) return;
    Sym(DigestByName, "EVP_get_digestbyname");
    Sym(Digest, "EVP_Digest");
    Sym(CipherByName, "EVP_get_cipherbyname");
    Sym(CtxNew, "EVP_CIPHER_CTX_new");
    Sym(CtxFree, "EVP_CIPHER_CTX_free");
    Sym(EncryptInit, "EVP_EncryptInit_ex");
    Sym(EncryptUpdate, "EVP_EncryptUpdate");
    Sym(EncryptFinal, "EVP_EncryptFinal_ex");
    Sym(CtxCtrl, "EVP_CIPHER_CTX_ctrl");
    Sym(KeyGen, "EVP_PKEY_Q_keygen");
    Sym(RawPrivate, "EVP_PKEY_new_raw_private_key");
    Sym(RawPublic, "EVP_PKEY_new_raw_public_key");
    Sym(PkeyFree, "EVP_PKEY_free");
    Sym(PkeyCtxNew, "EVP_PKEY_CTX_new");
    Sym(PkeyCtxFree, "EVP_PKEY_CTX_free");
    Sym(SignInit, "EVP_PKEY_sign_init");
    Sym(Sign, "EVP_PKEY_sign");
    Sym(VerifyInit, "EVP_PKEY_verify_init");
    Sym(Verify, "EVP_PKEY_verify");
    Sym(SetSignatureMd, "EVP_PKEY_CTX_set_signature_md");
    Sym(Sha256, "EVP_sha256");
    Sym(MdCtxNew, "EVP_MD_CTX_new");
    Sym(MdCtxFree, "EVP_MD_CTX_free");
    Sym(DigestSignInit, "EVP_DigestSignInit");
    Sym(DigestSign, "EVP_DigestSign");
    Sym(DigestVerifyInit, "EVP_DigestVerifyInit");
    Sym(DigestVerify, "EVP_DigestVerify");
    Sym(Hmac, "HMAC");
    Sym(DeriveInit, "EVP_PKEY_derive_init");
    Sym(DeriveSetPeer, "EVP_PKEY_derive_set_peer");
    Sym(Derive, "EVP_PKEY_derive");
    // The library's own random generator fails in a second link-map
    // namespace; key generation, RSA blinding and ECDSA nonces draw from a
    // fast generator of this program instead (a benchmark needs no
    // unpredictable numbers).
    int (*setRandMethod)(const void*) = nullptr;
    Sym(setRandMethod, "RAND_set_rand_method");
    if (!setRandMethod || setRandMethod(&BenchRandMethod) != 1) SetSignatureMd = nullptr;
  }
  bool Loaded() const { return Handle && DigestByName && Digest && CipherByName && CtxNew && CtxFree && EncryptInit && EncryptUpdate; }
  // The entry points of the message and public-key figures are present.
  bool HasPkey() const {
    return EncryptFinal && CtxCtrl && KeyGen && RawPrivate && RawPublic && PkeyFree && PkeyCtxNew && PkeyCtxFree &&
           SignInit && Sign && VerifyInit && Verify && SetSignatureMd && Sha256 && DeriveInit && DeriveSetPeer && Derive &&
           MdCtxNew && MdCtxFree && DigestSignInit && DigestSign && DigestVerifyInit && DigestVerify && Hmac;
  }

  const void* (*DigestByName)(const char*) = nullptr;
  int (*Digest)(const void*, std::size_t, unsigned char*, unsigned*, const void*, void*) = nullptr;
  const void* (*CipherByName)(const char*) = nullptr;
  void* (*CtxNew)() = nullptr;
  void (*CtxFree)(void*) = nullptr;
  int (*EncryptInit)(void*, const void*, void*, const unsigned char*, const unsigned char*) = nullptr;
  int (*EncryptUpdate)(void*, unsigned char*, int*, const unsigned char*, int) = nullptr;
  int (*EncryptFinal)(void*, unsigned char*, int*) = nullptr;
  int (*CtxCtrl)(void*, int, int, void*) = nullptr;
  void* (*KeyGen)(void*, const char*, const char*, ...) = nullptr;
  void* (*RawPrivate)(int, void*, const unsigned char*, std::size_t) = nullptr;
  void* (*RawPublic)(int, void*, const unsigned char*, std::size_t) = nullptr;
  void (*PkeyFree)(void*) = nullptr;
  void* (*PkeyCtxNew)(void*, void*) = nullptr;
  void (*PkeyCtxFree)(void*) = nullptr;
  int (*SignInit)(void*) = nullptr;
  int (*Sign)(void*, unsigned char*, std::size_t*, const unsigned char*, std::size_t) = nullptr;
  int (*VerifyInit)(void*) = nullptr;
  int (*Verify)(void*, const unsigned char*, std::size_t, const unsigned char*, std::size_t) = nullptr;
  int (*SetSignatureMd)(void*, const void*) = nullptr;
  const void* (*Sha256)() = nullptr;
  void* (*MdCtxNew)() = nullptr;
  void (*MdCtxFree)(void*) = nullptr;
  int (*DigestSignInit)(void*, void**, const void*, void*, void*) = nullptr;
  int (*DigestSign)(void*, unsigned char*, std::size_t*, const unsigned char*, std::size_t) = nullptr;
  int (*DigestVerifyInit)(void*, void**, const void*, void*, void*) = nullptr;
  int (*DigestVerify)(void*, const unsigned char*, std::size_t, const unsigned char*, std::size_t) = nullptr;
  unsigned char* (*Hmac)(const void*, const void*, int, const unsigned char*, std::size_t, unsigned char*,
                         unsigned*) = nullptr;
  int (*DeriveInit)(void*) = nullptr;
  int (*DeriveSetPeer)(void*, void*) = nullptr;
  int (*Derive)(void*, unsigned char*, std::size_t*) = nullptr;

 private:
  template <class F>
  void Sym(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(Handle, name));
  }
  void* Handle = nullptr;
};

// The per-buffer step of OpenSSL's algorithm name (a digest or a cipher as
// `openssl speed -evp` names them) on buf; empty when the library has no
// such algorithm. Ciphers restart with the IV each buffer, as GCM must.
std::function<void()> OpensslStep(const TLibCrypto& lib, const char* name, std::shared_ptr<TBytes> buf) {
  auto out = std::make_shared<TBytes>(buf->size() + 64);
  if (const void* md = lib.DigestByName(name))
    return [&lib, md, buf, out] {
      unsigned len = 0;
      lib.Digest(buf->data(), buf->size(), out->data(), &len, md, nullptr);
    };
  const void* cipher = lib.CipherByName(name);
  if (!cipher) return {};
  std::shared_ptr<void> ctx(lib.CtxNew(), lib.CtxFree);
  auto key = std::make_shared<TBytes>(32, 0x42), iv = std::make_shared<TBytes>(16, 0x24);
  if (lib.EncryptInit(ctx.get(), cipher, nullptr, key->data(), iv->data()) != 1) return {};
  return [&lib, ctx, buf, out, iv] {
    int len = 0;
    lib.EncryptInit(ctx.get(), nullptr, nullptr, nullptr, iv->data());
    lib.EncryptUpdate(ctx.get(), out->data(), &len, buf->data(), static_cast<int>(buf->size()));
  };
}

std::pair<double, double> OpsPair(double seconds, const std::function<void()>& a, const std::function<void()>& b);

// MB/s of a and b (each a step over one buffer) measured side by side (see
// OpsPair).
std::pair<double, double> MeasurePair(double seconds, const std::function<void()>& a, const std::function<void()>& b) {
  const auto ops = OpsPair(seconds, a, b);
  return {ops.first * BufferSize / 1e6, ops.second * BufferSize / 1e6};
}

struct TBench {
  const char* Name;
  const char* OpensslName;
  std::function<std::function<void()>()> Setup;  // builds the per-buffer step
  // OpenSSL's step when it is not OpensslStep on the shared buffer (empty:
  // OpensslStep).
  std::function<std::function<void()>(const TLibCrypto&)> Reference = {};
};

// A 16 KiB GCM message whose input and output lie `apart` bytes from each
// other within one arena (output after input when positive, before it when
// negative, the same buffer when 0), as two heap blocks allocated one after
// the other place them: 16 KiB + 16 apart for two 16 KiB blocks, 64 KiB + 16
// for a 64 KiB block then the output. Loads of the input that follow stores
// of the output at an address equal modulo 4 KiB wait on those stores on
// some processors, so kernels have to order them to avoid it.
class TPlacedBuffers {
 public:
  explicit TPlacedBuffers(std::ptrdiff_t apart) : Arena(new Byte[Size]) {
    // Both ranges start 64 bytes past a page, as a heap block may.
    Byte* base = Arena.get() + (4096 - reinterpret_cast<std::uintptr_t>(Arena.get()) % 4096) + 64;
    const std::size_t distance = static_cast<std::size_t>(apart < 0 ? -apart : apart);
    In = apart < 0 ? base + distance : base;
    Out = apart < 0 ? base : base + distance;
    std::memset(In, 0x5A, BufferSize);
  }
  Byte* In;
  Byte* Out;

 private:
  static constexpr std::size_t Size = 65536 + 16 + BufferSize + 8192;
  std::unique_ptr<Byte[]> Arena;
};

std::function<void()> OurPlacedGcm(std::size_t keyLength, std::ptrdiff_t apart) {
  auto c = std::make_shared<TCipher_Rijndael>();
  c->SetMode(cmGCM);
  c->SetKey(TBytes(keyLength, 0x42));
  auto place = std::make_shared<TPlacedBuffers>(apart);
  auto iv = std::make_shared<TBytes>(12, 0x24);
  return [c, place, iv] {
    c->SetIV(*iv);
    c->Encrypt(place->In, place->Out, BufferSize);
  };
}

// An OpenSSL context of cipher `name` keyed with keyLength octets of 0x42
// for encryption (the IV set per message); empty when the library lacks the
// cipher.
std::shared_ptr<void> OpensslKeyedContext(const TLibCrypto& lib, const char* name, std::size_t keyLength) {
  const void* cipher = lib.CipherByName(name);
  if (!cipher) return {};
  std::shared_ptr<void> ctx(lib.CtxNew(), lib.CtxFree);
  const TBytes key(keyLength, 0x42);
  if (lib.EncryptInit(ctx.get(), cipher, nullptr, key.data(), nullptr) != 1) return {};
  return ctx;
}

std::function<void()> OpensslPlacedGcm(const TLibCrypto& lib, const char* name, std::size_t keyLength,
                                       std::ptrdiff_t apart) {
  auto ctx = OpensslKeyedContext(lib, name, keyLength);
  if (!ctx) return {};
  auto place = std::make_shared<TPlacedBuffers>(apart);
  auto iv = std::make_shared<TBytes>(12, 0x24);
  return [&lib, ctx, place, iv] {
    int len = 0;
    lib.EncryptInit(ctx.get(), nullptr, nullptr, nullptr, iv->data());
    lib.EncryptUpdate(ctx.get(), place->Out, &len, place->In, static_cast<int>(BufferSize));
  };
}

std::function<void()> HashStep(std::shared_ptr<THashAlgorithm> h, std::shared_ptr<TBytes> buf) {
  return [h, buf] { h->ComputeHash(buf->data(), buf->size()); };
}

std::function<void()> CipherStep(std::shared_ptr<TSymmetricAlgorithm> c, TCipherMode mode, std::size_t keyLen,
                                 std::size_t ivLen, std::shared_ptr<TBytes> buf) {
  c->SetMode(mode);
  c->SetKey(TBytes(keyLen, 0x42));
  const TBytes iv(ivLen, 0x24);
  c->SetIV(iv);
  if (mode == cmGCM)
    return [c, buf, iv] {
      c->SetIV(iv);
      c->Encrypt(buf->data(), buf->data(), buf->size());
    };
  return [c, buf] { c->Encrypt(buf->data(), buf->data(), buf->size()); };
}

// This thread's CPU time in seconds: time the scheduler gives to other
// processes of a busy machine counts on neither side.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// How many calls of step take about 50 microseconds (at least 8).
std::size_t GroupSize(const std::function<void()>& step) {
  const double t0 = ThreadSeconds();
  for (int i = 0; i < 8; ++i) step();
  const double each = std::max(1e-9, (ThreadSeconds() - t0) / 8);
  return std::max<std::size_t>(8, static_cast<std::size_t>(50e-6 / each));
}

// Calls per CPU second of a and b measured side by side: a group of calls of
// one (about 50 microseconds), a group of the other, until each has run for
// `seconds`.
std::pair<double, double> OpsPair(double seconds, const std::function<void()>& a, const std::function<void()>& b) {
  a();
  b();
  const std::size_t ga = GroupSize(a), gb = GroupSize(b);
  double ta = 0, tb = 0;
  std::size_t na = 0, nb = 0;
  while (ta < seconds || tb < seconds) {
    const double t0 = ThreadSeconds();
    for (std::size_t i = 0; i < ga; ++i) a();
    const double t1 = ThreadSeconds();
    for (std::size_t i = 0; i < gb; ++i) b();
    const double t2 = ThreadSeconds();
    ta += t1 - t0;
    tb += t2 - t1;
    na += ga;
    nb += gb;
  }
  return {static_cast<double>(na) / ta, static_cast<double>(nb) / tb};
}

// One AEAD message of `size` bytes through OpenSSL's cipher `name` with a
// key of keyLength octets: a new nonce, the encryption and the tag.
std::function<void()> OpensslAeadMessage(const TLibCrypto& lib, const char* name, std::size_t keyLength,
                                         std::size_t size) {
  auto ctx = OpensslKeyedContext(lib, name, keyLength);
  if (!ctx) return {};
  auto in = std::make_shared<TBytes>(size, 0x5A), out = std::make_shared<TBytes>(size + 16);
  auto iv = std::make_shared<TBytes>(12, 0x24);
  return [&lib, ctx, in, out, iv] {
    int len = 0, fin = 0;
    unsigned char tag[16];
    lib.EncryptInit(ctx.get(), nullptr, nullptr, nullptr, iv->data());
    lib.EncryptUpdate(ctx.get(), out->data(), &len, in->data(), static_cast<int>(in->size()));
    lib.EncryptFinal(ctx.get(), out->data() + len, &fin);
    lib.CtxCtrl(ctx.get(), 0x10 /* EVP_CTRL_AEAD_GET_TAG */, 16, tag);
  };
}

// The same message through our cipher object c (its GCM mode: the AEAD
// construction of either cipher).
std::function<void()> OurAeadMessage(std::shared_ptr<TSymmetricAlgorithm> c, std::size_t keyLength,
                                     std::size_t size) {
  c->SetMode(cmGCM);
  c->SetKey(TBytes(keyLength, 0x42));
  auto in = std::make_shared<TBytes>(size, 0x5A), out = std::make_shared<TBytes>(size + 16);
  auto iv = std::make_shared<TBytes>(12, 0x24);
  return [c, in, out, iv] {
    c->SetIV(*iv);
    c->Encrypt(in->data(), out->data(), in->size());
    const TBytes tag = c->GetTag();
    std::memcpy(out->data() + in->size(), tag.data(), tag.size());
  };
}

// OpenSSL's key as a shared EVP_PKEY: RSA of rsaBits bits (generated once
// per copy of libcrypto and size: a 4096-bit key takes seconds), or P-256
// when rsaBits is 0; empty on failure.
std::shared_ptr<void> OpensslKey(const TLibCrypto& lib, int rsaBits) {
  static std::map<std::pair<const TLibCrypto*, int>, std::shared_ptr<void>> rsaKeys;
  if (rsaBits) {
    std::shared_ptr<void>& key = rsaKeys[{&lib, rsaBits}];
    if (!key)
      if (void* k = lib.KeyGen(nullptr, nullptr, "RSA", static_cast<std::size_t>(rsaBits))) key.reset(k, lib.PkeyFree);
    return key;
  }
  void* k = lib.KeyGen(nullptr, nullptr, "EC", "P-256");
  if (!k) return {};
  return std::shared_ptr<void>(k, lib.PkeyFree);
}

// OpenSSL's RSA PKCS#1 v1.5 SHA-256 signature of a digest (sign) or its
// verification with a key of `bits` bits.
std::function<void()> OpensslRsa(const TLibCrypto& lib, int bits, bool sign) {
  auto key = OpensslKey(lib, bits);
  if (!key) return {};
  auto hash = std::make_shared<TBytes>(32, 0x5A), sig = std::make_shared<TBytes>(static_cast<std::size_t>(bits / 8));
  std::shared_ptr<void> sctx(lib.PkeyCtxNew(key.get(), nullptr), lib.PkeyCtxFree);
  if (lib.SignInit(sctx.get()) != 1 || lib.SetSignatureMd(sctx.get(), lib.Sha256()) != 1) return {};
  std::size_t len = sig->size();
  if (lib.Sign(sctx.get(), sig->data(), &len, hash->data(), hash->size()) != 1) return {};
  if (sign)
    return [&lib, key, sctx, hash, sig] {
      std::size_t n = sig->size();
      lib.Sign(sctx.get(), sig->data(), &n, hash->data(), hash->size());
    };
  std::shared_ptr<void> vctx(lib.PkeyCtxNew(key.get(), nullptr), lib.PkeyCtxFree);
  if (lib.VerifyInit(vctx.get()) != 1 || lib.SetSignatureMd(vctx.get(), lib.Sha256()) != 1) return {};
  if (lib.Verify(vctx.get(), sig->data(), len, hash->data(), hash->size()) != 1) return {};
  return [&lib, key, vctx, hash, sig, len] {
    if (lib.Verify(vctx.get(), sig->data(), len, hash->data(), hash->size()) != 1) std::abort();
  };
}

// OpenSSL's ECDSA P-256 signature of a SHA-256 digest (sign) or its
// verification.
std::function<void()> OpensslEcdsa(const TLibCrypto& lib, bool sign) {
  auto key = OpensslKey(lib, 0);
  if (!key) return {};
  std::shared_ptr<void> ctx(lib.PkeyCtxNew(key.get(), nullptr), lib.PkeyCtxFree);
  if (lib.SignInit(ctx.get()) != 1) return {};
  auto hash = std::make_shared<TBytes>(32, 0x5A), sig = std::make_shared<TBytes>(80);
  if (sign)
    return [&lib, key, ctx, hash, sig] {
      std::size_t n = sig->size();
      if (lib.Sign(ctx.get(), sig->data(), &n, hash->data(), hash->size()) != 1) std::abort();
    };
  std::size_t len = sig->size();
  if (lib.Sign(ctx.get(), sig->data(), &len, hash->data(), hash->size()) != 1) return {};
  std::shared_ptr<void> vctx(lib.PkeyCtxNew(key.get(), nullptr), lib.PkeyCtxFree);
  if (lib.VerifyInit(vctx.get()) != 1) return {};
  return [&lib, key, vctx, hash, sig, len] {
    if (lib.Verify(vctx.get(), sig->data(), len, hash->data(), hash->size()) != 1) std::abort();
  };
}

// OpenSSL's Ed25519 signature of message from seed (sign) or its
// verification, one-shot EVP_DigestSign / EVP_DigestVerify as `openssl
// speed ed25519` calls them.
std::function<void()> OpensslEd25519(const TLibCrypto& lib, const TBytes& seed, const TBytes& message, bool sign) {
  constexpr int Ed25519Id = 1087;  // EVP_PKEY_ED25519
  std::shared_ptr<void> key(lib.RawPrivate(Ed25519Id, nullptr, seed.data(), seed.size()), lib.PkeyFree);
  if (!key) return {};
  std::shared_ptr<void> sctx(lib.MdCtxNew(), lib.MdCtxFree), vctx(lib.MdCtxNew(), lib.MdCtxFree);
  if (lib.DigestSignInit(sctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      lib.DigestVerifyInit(vctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return {};
  auto msg = std::make_shared<TBytes>(message), sig = std::make_shared<TBytes>(64);
  std::size_t len = sig->size();
  if (lib.DigestSign(sctx.get(), sig->data(), &len, msg->data(), msg->size()) != 1) return {};
  if (sign)
    return [&lib, key, sctx, msg, sig] {
      std::size_t n = sig->size();
      if (lib.DigestSign(sctx.get(), sig->data(), &n, msg->data(), msg->size()) != 1) std::abort();
    };
  return [&lib, key, vctx, msg, sig] {
    if (lib.DigestVerify(vctx.get(), sig->data(), sig->size(), msg->data(), msg->size()) != 1) std::abort();
  };
}

// OpenSSL's one-shot HMAC-SHA-256 (key set up each time) of a message of
// `size` bytes.
std::function<void()> OpensslHmac(const TLibCrypto& lib, std::size_t size) {
  auto key = std::make_shared<TBytes>(32, 0x42), msg = std::make_shared<TBytes>(size, 0x5A);
  auto out = std::make_shared<TBytes>(64);
  return [&lib, key, msg, out] {
    unsigned n = 0;
    if (!lib.Hmac(lib.Sha256(), key->data(), static_cast<int>(key->size()), msg->data(), msg->size(), out->data(),
                  &n))
      std::abort();
  };
}

// The same tag through THMAC (a new object with the key, then ComputeHash).
std::function<void()> OurHmac(std::size_t size) {
  auto key = std::make_shared<TBytes>(32, 0x42), msg = std::make_shared<TBytes>(size, 0x5A);
  auto sink = std::make_shared<unsigned>(0);
  return [key, msg, sink] {
    THMAC mac(&THash_SHA2_256::ClassInfo, *key);
    *sink += mac.ComputeHash(msg->data(), msg->size())[0];
  };
}

TBytes Pattern(std::size_t n, unsigned seed) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(i * 37 + seed * 11 + 5);
  return b;
}

// OpenSSL's X25519 shared secret from our scalar and peer point.
std::function<void()> OpensslX25519(const TLibCrypto& lib, const TBytes& scalar, const TBytes& peer) {
  constexpr int X25519Id = 1034;  // EVP_PKEY_X25519
  std::shared_ptr<void> own(lib.RawPrivate(X25519Id, nullptr, scalar.data(), scalar.size()), lib.PkeyFree);
  std::shared_ptr<void> other(lib.RawPublic(X25519Id, nullptr, peer.data(), peer.size()), lib.PkeyFree);
  if (!own || !other) return {};
  std::shared_ptr<void> ctx(lib.PkeyCtxNew(own.get(), nullptr), lib.PkeyCtxFree);
  if (lib.DeriveInit(ctx.get()) != 1 || lib.DeriveSetPeer(ctx.get(), other.get()) != 1) return {};
  auto out = std::make_shared<TBytes>(32);
  return [&lib, own, other, ctx, out] {
    std::size_t n = out->size();
    if (lib.Derive(ctx.get(), out->data(), &n) != 1) std::abort();
  };
}

// A public-key or message figure: our step and OpenSSL's, built under the
// CPU limit they then run under.
struct TOpBench {
  const char* Name;
  std::function<std::function<void()>()> Ours;
  std::function<std::function<void()>(const TLibCrypto&)> Theirs;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool avx2Only = BenchSupport::TakeCpuAvx2(argc, argv);
  const double seconds = argc > 1 && argv[1][0] != '-' ? std::atof(argv[1]) : 0.5;
  bool runOpenssl = true, speed = false;
  int rounds = 3;
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-openssl") == 0) runOpenssl = false;
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    if (std::strcmp(argv[i], "--speed") == 0) speed = true;
  }
  // AVX-512 F, DQ, IFMA, PF, ER, CD, BW, VL (leaf 7 EBX) and VBMI, VBMI2,
  // VNNI, BITALG, VPOPCNTDQ (leaf 7 ECX) cleared; VAES and VPCLMULQDQ kept.
  const char* const avx2Cap = BenchSupport::OpensslAvx2Cap;
  const unsigned fastMask = avx2Only ? BenchSupport::Avx2ClassFeatures : QsCpuFeatures::AllFeatures;
  // Both copies are loaded before anything runs: each reads OPENSSL_ia32cap
  // when it starts.
  const TLibCrypto native(avx2Only ? avx2Cap : nullptr), nocpu("0:0");
  const bool inProcess = runOpenssl && !speed && native.Loaded() && nocpu.Loaded();
  if (runOpenssl && !speed && !inProcess) std::printf("libcrypto.so.3 not loaded: reference is openssl speed\n");
  TModuleEntries modules = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules(), KeysModules()})
    modules.insert(modules.end(), layer.begin(), layer.end());
  StartModules(modules);
  char features[256];
  QsCpuFeatures::Restrict(fastMask);
  std::printf("CPU features used: %s%s\n", QsCpuFeatures::Describe(QsCpuFeatures::Enabled(), features, sizeof features),
              avx2Only ? " (--cpu avx2: OpenSSL with OPENSSL_ia32cap=:~0x00005842DC230000)" : "");

  auto buf = std::make_shared<TBytes>(BufferSize, 0x5A);
  auto aes = [] { return std::make_shared<TCipher_Rijndael>(); };
  const TBench benches[] = {
      {"SHA-1", "sha1", [&] { return HashStep(std::make_shared<THash_SHA1>(), buf); }},
      {"SHA-256", "sha256", [&] { return HashStep(std::make_shared<THash_SHA2_256>(), buf); }},
      {"SHA-512", "sha512", [&] { return HashStep(std::make_shared<THash_SHA2_512>(), buf); }},
      {"BLAKE2b-512", "blake2b512", [&] { return HashStep(std::make_shared<THash_Blake2b>(), buf); }},
      {"AES-128-CBC", "aes-128-cbc", [&] { return CipherStep(aes(), cmCBC, 16, 16, buf); }},
      {"AES-256-CBC", "aes-256-cbc", [&] { return CipherStep(aes(), cmCBC, 32, 16, buf); }},
      {"AES-128-CTR", "aes-128-ctr", [&] { return CipherStep(aes(), cmCTR, 16, 16, buf); }},
      {"AES-256-CTR", "aes-256-ctr", [&] { return CipherStep(aes(), cmCTR, 32, 16, buf); }},
      {"AES-128-GCM", "aes-128-gcm", [&] { return CipherStep(aes(), cmGCM, 16, 12, buf); }},
      {"AES-256-GCM", "aes-256-gcm", [&] { return CipherStep(aes(), cmGCM, 32, 12, buf); }},
      {"ChaCha20", "chacha20",
       [&] { return CipherStep(std::make_shared<TCipher_Chacha20Poly1305>(), cmCTR, 32, 12, buf); }},
      {"ChaCha20-Poly1305", "chacha20-poly1305",
       [&] { return CipherStep(std::make_shared<TCipher_Chacha20Poly1305>(), cmGCM, 32, 12, buf); }},
  };
  // AES-GCM with input and output placed as TPlacedBuffers describes.
  auto placed = [&](std::size_t keyLength, std::ptrdiff_t apart) {
    const char* name = keyLength == 16 ? "aes-128-gcm" : "aes-256-gcm";
    return TBench{"", name, [keyLength, apart] { return OurPlacedGcm(keyLength, apart); },
                  [name, keyLength, apart](const TLibCrypto& l) { return OpensslPlacedGcm(l, name, keyLength, apart); }};
  };
  const std::ptrdiff_t k16 = 16384 + 16, k64 = 65536 + 16;
  TBench placements[] = {placed(16, 0), placed(16, k16), placed(16, k64), placed(16, -k16),
                         placed(32, 0), placed(32, k16), placed(32, k64), placed(32, -k16)};
  const char* const placementNames[] = {"GCM-128 in place",   "GCM-128 out +16K+16", "GCM-128 out +64K+16",
                                        "GCM-128 in +16K+16", "GCM-256 in place",    "GCM-256 out +16K+16",
                                        "GCM-256 out +64K+16", "GCM-256 in +16K+16"};
  for (std::size_t i = 0; i < std::size(placements); ++i) placements[i].Name = placementNames[i];
  auto runRows = [&](const TBench* rows, std::size_t count, const char* title) {
    std::printf("%-20s %10s %10s %7s | %10s %10s %7s   (MB/s, medians of %d rounds; reference: %s)\n", title,
                "ours", "openssl", "ratio", "ours-port", "ossl-cap0", "ratio", rounds,
                !runOpenssl ? "none" : inProcess ? "libcrypto in-process" : "openssl speed");
    for (const TBench* row = rows; row != rows + count; ++row) {
      const TBench& b = *row;
      if (only && std::strcmp(only, b.Name) != 0) continue;
      // A placed row needs its reference in this process.
      if (b.Reference && !inProcess) continue;
      auto reference = [&](const TLibCrypto& lib) {
        return b.Reference ? b.Reference(lib) : OpensslStep(lib, b.OpensslName, buf);
      };
      std::vector<double> ours, native_, portable, nocap;
      for (int r = 0; r < rounds; ++r) {
        if (inProcess) {
          // Our objects are built under the limit they run under.
          QsCpuFeatures::Restrict(fastMask);
          auto fast = b.Setup(), ref = reference(native);
          auto m = ref ? MeasurePair(seconds, fast, ref) : std::make_pair(Measure(seconds, fast), 0.0);
          ours.push_back(m.first);
          native_.push_back(m.second);
          QsCpuFeatures::Restrict(0);
          CleanVectorState();
          auto port = b.Setup(), refCap = reference(nocpu);
          m = refCap ? MeasurePair(seconds, port, refCap) : std::make_pair(Measure(seconds, port), 0.0);
          portable.push_back(m.first);
          nocap.push_back(m.second);
          QsCpuFeatures::Restrict(fastMask);
          continue;
        }
        QsCpuFeatures::Restrict(fastMask);
        ours.push_back(Measure(seconds, b.Setup()));
        if (runOpenssl) native_.push_back(OpensslSpeed(b.OpensslName, avx2Only ? avx2Cap : nullptr));
        QsCpuFeatures::Restrict(0);
        portable.push_back(Measure(seconds, b.Setup()));
        QsCpuFeatures::Restrict(fastMask);
        if (runOpenssl) nocap.push_back(OpensslSpeed(b.OpensslName, "0:0"));
      }
      const double o = Median(ours), n = Median(native_), p = Median(portable), c = Median(nocap);
      std::printf("%-20s %10.1f %10.1f %7.2f | %10.1f %10.1f %7.2f\n", b.Name, o, n, n > 0 ? o / n : 0.0, p, c,
                  c > 0 ? p / c : 0.0);
      std::fflush(stdout);
    }
  };
  runRows(benches, std::size(benches), "16 KiB buffers");
  if (inProcess) {
    std::printf("\n");
    runRows(placements, std::size(placements), "16 KiB, placed");
  }
  if (!inProcess || !native.HasPkey() || !nocpu.HasPkey()) {
    if (runOpenssl) std::printf("libcrypto not loaded in-process: no message or public-key figures\n");
    StopModules();
    std::fflush(stdout);
    std::_Exit(0);
  }
  const TBytes rsaHash = CipherFactory::CreateHash(haSHA2_256)->ComputeHash(TBytes(64, 0x5A));
  TQsKey p256;
  p256.GenerateEC(secp256r1);
  const TBytes p256Sig = p256.SignHash(rsaHash, haSHA2_256, TQsPaddingMode::pmNone);
  TQsKey ed25519;
  {
    TQsECKeyRecord record;
    auto curve = TQsECCryptographyX25519::Create();
    curve->Mode = 1;  // Ed25519
    record.CurveName = x25519;
    record.Curve = std::move(curve);
    record.Curve->GenerateKeyPair(record, nullptr);
    ed25519.SetECKey(std::move(record));
  }
  const TBytes edMessage = Pattern(64, 3);
  const TBytes edSeed = static_cast<const T32BytesField&>(*ed25519.GetECRecord().PrivateValue).GetBytes();
  const TBytes edSig = ed25519.Sign(edMessage, haNone, TQsPaddingMode::pmNone);
  TBytes u9(32, 0);
  u9[0] = 9;
  const TBytes xPeer = QsCurve25519::X25519ScalarMult(Pattern(32, 2), u9);
  // X25519 as the TLS key exchange runs it: the own key's curve object
  // multiplies the peer's point by the private value, then encodes it.
  TQsKey x25519Key;
  x25519Key.GenerateEC(x25519);
  const TQsECKeyRecord& xRecord = x25519Key.GetECRecord();
  const TBytes xScalar = static_cast<const T32BytesField&>(*xRecord.PrivateValue).GetBytes();
  const TQsECPointX25519 xPeerPoint(xPeer);
  auto sink = std::make_shared<unsigned>(0);
  auto gcm = [](std::size_t size) { return OurAeadMessage(std::make_shared<TCipher_Rijndael>(), 16, size); };
  auto chacha = [](std::size_t size) {
    return OurAeadMessage(std::make_shared<TCipher_Chacha20Poly1305>(), 32, size);
  };
  std::vector<TOpBench> ops = {
      {"AES-128-GCM 16 B", [&] { return gcm(16); },
       [](const TLibCrypto& l) { return OpensslAeadMessage(l, "aes-128-gcm", 16, 16); }},
      {"AES-128-GCM 1 KiB", [&] { return gcm(1024); },
       [](const TLibCrypto& l) { return OpensslAeadMessage(l, "aes-128-gcm", 16, 1024); }},
      {"AES-128-GCM 16 KiB", [&] { return gcm(16384); },
       [](const TLibCrypto& l) { return OpensslAeadMessage(l, "aes-128-gcm", 16, 16384); }},
      {"ChaCha20-Poly1305 16 B", [&] { return chacha(16); },
       [](const TLibCrypto& l) { return OpensslAeadMessage(l, "chacha20-poly1305", 32, 16); }},
      {"ChaCha20-Poly1305 1 KiB", [&] { return chacha(1024); },
       [](const TLibCrypto& l) { return OpensslAeadMessage(l, "chacha20-poly1305", 32, 1024); }},
      {"ChaCha20-Poly1305 16 KiB", [&] { return chacha(16384); },
       [](const TLibCrypto& l) { return OpensslAeadMessage(l, "chacha20-poly1305", 32, 16384); }},
      {"HMAC-SHA-256 64 B", [] { return OurHmac(64); }, [](const TLibCrypto& l) { return OpensslHmac(l, 64); }},
      {"HMAC-SHA-256 16 KiB", [] { return OurHmac(16384); },
       [](const TLibCrypto& l) { return OpensslHmac(l, 16384); }},
      {"ECDSA P-256 sign",
       [&] {
         auto hash = std::make_shared<TBytes>(rsaHash);
         return std::function<void()>([&, hash] {
           (*hash)[0]++;  // a new digest each time (the nonces are deterministic)
           *sink += p256.SignHash(*hash, haSHA2_256, TQsPaddingMode::pmNone)[0];
         });
       },
       [](const TLibCrypto& l) { return OpensslEcdsa(l, true); }},
      {"ECDSA P-256 verify",
       [&] {
         return std::function<void()>([&] {
           if (!p256.VerifyHashSign(rsaHash, p256Sig, haSHA2_256, TQsPaddingMode::pmNone)) std::abort();
         });
       },
       [](const TLibCrypto& l) { return OpensslEcdsa(l, false); }},
      {"Ed25519 sign",
       [&] {
         return std::function<void()>(
             [&] { *sink += ed25519.Sign(edMessage, haNone, TQsPaddingMode::pmNone)[0]; });
       },
       [&](const TLibCrypto& l) { return OpensslEd25519(l, edSeed, edMessage, true); }},
      {"Ed25519 verify",
       [&] {
         return std::function<void()>([&] {
           if (!ed25519.VerifySign(edMessage, edSig, haNone, TQsPaddingMode::pmNone)) std::abort();
         });
       },
       [&](const TLibCrypto& l) { return OpensslEd25519(l, edSeed, edMessage, false); }},
      {"X25519",
       [&] {
         return std::function<void()>([&] {
           const auto shared = xRecord.Curve->MulPoint(&xPeerPoint, xRecord.PrivateValue.get());
           *sink += xRecord.Curve->EncodePoint(shared.get())[0];
         });
       },
       [&](const TLibCrypto& l) { return OpensslX25519(l, xScalar, xPeer); }},
  };
  // RSA PKCS#1 v1.5 SHA-256 sign and verify per modulus size, before the
  // ECDSA rows; a key is generated only when its rows run.
  static const char* const rsaNames[][2] = {{"RSA-1024 sign", "RSA-1024 verify"},
                                            {"RSA-2048 sign", "RSA-2048 verify"},
                                            {"RSA-3072 sign", "RSA-3072 verify"},
                                            {"RSA-4096 sign", "RSA-4096 verify"}};
  auto rsaAt = std::find_if(ops.begin(), ops.end(),
                            [](const TOpBench& b) { return std::strcmp(b.Name, "ECDSA P-256 sign") == 0; });
  for (int size = 0; size < 4; ++size) {
    const int bits = 1024 * (size + 1);
    if (only && std::strcmp(only, rsaNames[size][0]) != 0 && std::strcmp(only, rsaNames[size][1]) != 0) continue;
    auto key = std::make_shared<TQsKey>();
    key->Generate(aaRSA, bits);
    auto sig = std::make_shared<TBytes>(key->SignHash(rsaHash, haSHA2_256, TQsPaddingMode::pmPKCS1));
    rsaAt = ops.insert(rsaAt, {rsaNames[size][0],
                               [&, key] {
                                 return std::function<void()>([&, key] {
                                   *sink += key->SignHash(rsaHash, haSHA2_256, TQsPaddingMode::pmPKCS1)[0];
                                 });
                               },
                               [bits](const TLibCrypto& l) { return OpensslRsa(l, bits, true); }}) + 1;
    rsaAt = ops.insert(rsaAt, {rsaNames[size][1],
                               [&, key, sig] {
                                 return std::function<void()>([&, key, sig] {
                                   if (!key->VerifyHashSign(rsaHash, *sig, haSHA2_256, TQsPaddingMode::pmPKCS1))
                                     std::abort();
                                 });
                               },
                               [bits](const TLibCrypto& l) { return OpensslRsa(l, bits, false); }}) + 1;
  }
  std::printf("\n%-26s %10s %10s %7s | %10s %10s %7s   (operations per CPU second, medians of %d rounds)\n", "operation", "ours",
              "openssl", "ratio", "ours-port", "ossl-cap0", "ratio", rounds);
  for (const auto& b : ops) {
    if (only && std::strcmp(only, b.Name) != 0) continue;
    std::vector<double> ours, native_, portable, nocap;
    for (int r = 0; r < rounds; ++r) {
      QsCpuFeatures::Restrict(fastMask);
      auto fast = b.Ours(), ref = b.Theirs(native);
      auto m = ref ? OpsPair(seconds, fast, ref) : std::make_pair(0.0, 0.0);
      ours.push_back(m.first);
      native_.push_back(m.second);
      QsCpuFeatures::Restrict(0);
      CleanVectorState();
      auto port = b.Ours(), refCap = b.Theirs(nocpu);
      m = refCap ? OpsPair(seconds, port, refCap) : std::make_pair(0.0, 0.0);
      portable.push_back(m.first);
      nocap.push_back(m.second);
      QsCpuFeatures::Restrict(fastMask);
    }
    const double o = Median(ours), n = Median(native_), p = Median(portable), c = Median(nocap);
    std::printf("%-26s %10.0f %10.0f %7.2f | %10.0f %10.0f %7.2f\n", b.Name, o, n, n > 0 ? o / n : 0.0, p, c,
                c > 0 ? p / c : 0.0);
    std::fflush(stdout);
  }
  StopModules();
  std::fflush(stdout);
  // libcrypto's exit-time clean-up fails in a second link-map namespace;
  // nothing of ours is left to finalise.
  std::_Exit(0);
}
