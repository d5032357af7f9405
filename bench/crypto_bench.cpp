// Throughput of the hashes and ciphers on 16 KiB buffers beside OpenSSL's.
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
// OpenSSL's alternate every few buffers, so a busy machine slows both
// alike. With --speed (or when libcrypto cannot be loaded) the reference is
// `openssl speed -evp` run beside each round instead (one second per run).
//
// Usage: crypto_bench [seconds per measurement, default 0.5] [--no-openssl]
//                     [--rounds N, default 3] [--only NAME] [--speed]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "crypto/QsCipher.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsHash.h"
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

// OpenSSL's EVP entry points in one loaded copy of libcrypto (opaque
// pointers as void*); Loaded() false when the library or a symbol is
// missing.
class TLibCrypto {
 public:
  explicit TLibCrypto(bool noCpuPaths) {
    if (noCpuPaths) setenv("OPENSSL_ia32cap", "0:0", 1);
    Handle = dlmopen(LM_ID_NEWLM, "libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (noCpuPaths) unsetenv("OPENSSL_ia32cap");
    if (!Handle) return;
    Sym(DigestByName, "EVP_get_digestbyname");
    Sym(Digest, "EVP_Digest");
    Sym(CipherByName, "EVP_get_cipherbyname");
    Sym(CtxNew, "EVP_CIPHER_CTX_new");
    Sym(CtxFree, "EVP_CIPHER_CTX_free");
    Sym(EncryptInit, "EVP_EncryptInit_ex");
    Sym(EncryptUpdate, "EVP_EncryptUpdate");
  }
  bool Loaded() const { return Handle && DigestByName && Digest && CipherByName && CtxNew && CtxFree && EncryptInit && EncryptUpdate; }

  const void* (*DigestByName)(const char*) = nullptr;
  int (*Digest)(const void*, std::size_t, unsigned char*, unsigned*, const void*, void*) = nullptr;
  const void* (*CipherByName)(const char*) = nullptr;
  void* (*CtxNew)() = nullptr;
  void (*CtxFree)(void*) = nullptr;
  int (*EncryptInit)(void*, const void*, void*, const unsigned char*, const unsigned char*) = nullptr;
  int (*EncryptUpdate)(void*, unsigned char*, int*, const unsigned char*, int) = nullptr;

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

// MB/s of a and b measured side by side: eight buffers of one, eight of the
// other, until each has run for `seconds`.
std::pair<double, double> MeasurePair(double seconds, const std::function<void()>& a, const std::function<void()>& b) {
  using Clock = std::chrono::steady_clock;
  a();
  b();
  double ta = 0, tb = 0;
  std::size_t na = 0, nb = 0;
  while (ta < seconds || tb < seconds) {
    auto t0 = Clock::now();
    for (int i = 0; i < 8; ++i) a();
    auto t1 = Clock::now();
    for (int i = 0; i < 8; ++i) b();
    auto t2 = Clock::now();
    ta += std::chrono::duration<double>(t1 - t0).count();
    tb += std::chrono::duration<double>(t2 - t1).count();
    na += 8;
    nb += 8;
  }
  return {static_cast<double>(na * BufferSize) / ta / 1e6, static_cast<double>(nb * BufferSize) / tb / 1e6};
}

struct TBench {
  const char* Name;
  const char* OpensslName;
  std::function<std::function<void()>()> Setup;  // builds the per-buffer step
};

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

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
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
  // Both copies are loaded before anything runs: each reads OPENSSL_ia32cap
  // when it starts.
  const TLibCrypto native(false), nocpu(true);
  const bool inProcess = runOpenssl && !speed && native.Loaded() && nocpu.Loaded();
  if (runOpenssl && !speed && !inProcess) std::printf("libcrypto.so.3 not loaded: reference is openssl speed\n");
  TModuleEntries modules = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules()})
    modules.insert(modules.end(), layer.begin(), layer.end());
  StartModules(modules);
  char features[256];
  std::printf("CPU features used: %s\n", QsCpuFeatures::Describe(QsCpuFeatures::Enabled(), features, sizeof features));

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
  std::printf("%-18s %10s %10s %7s | %10s %10s %7s   (MB/s, medians of %d rounds; reference: %s)\n", "16 KiB buffers",
              "ours", "openssl", "ratio", "ours-port", "ossl-cap0", "ratio", rounds,
              !runOpenssl ? "none" : inProcess ? "libcrypto in-process" : "openssl speed");
  for (const auto& b : benches) {
    if (only && std::strcmp(only, b.Name) != 0) continue;
    std::vector<double> ours, native_, portable, nocap;
    for (int r = 0; r < rounds; ++r) {
      if (inProcess) {
        // Our objects are built under the limit they run under.
        QsCpuFeatures::Restrict(QsCpuFeatures::AllFeatures);
        auto fast = b.Setup(), ref = OpensslStep(native, b.OpensslName, buf);
        auto m = ref ? MeasurePair(seconds, fast, ref) : std::make_pair(Measure(seconds, fast), 0.0);
        ours.push_back(m.first);
        native_.push_back(m.second);
        QsCpuFeatures::Restrict(0);
        auto port = b.Setup(), refCap = OpensslStep(nocpu, b.OpensslName, buf);
        m = refCap ? MeasurePair(seconds, port, refCap) : std::make_pair(Measure(seconds, port), 0.0);
        portable.push_back(m.first);
        nocap.push_back(m.second);
        QsCpuFeatures::Restrict(QsCpuFeatures::AllFeatures);
        continue;
      }
      QsCpuFeatures::Restrict(QsCpuFeatures::AllFeatures);
      ours.push_back(Measure(seconds, b.Setup()));
      if (runOpenssl) native_.push_back(OpensslSpeed(b.OpensslName, nullptr));
      QsCpuFeatures::Restrict(0);
      portable.push_back(Measure(seconds, b.Setup()));
      QsCpuFeatures::Restrict(QsCpuFeatures::AllFeatures);
      if (runOpenssl) nocap.push_back(OpensslSpeed(b.OpensslName, "0:0"));
    }
    const double o = Median(ours), n = Median(native_), p = Median(portable), c = Median(nocap);
    std::printf("%-18s %10.1f %10.1f %7.2f | %10.1f %10.1f %7.2f\n", b.Name, o, n, n > 0 ? o / n : 0.0, p, c,
                c > 0 ? p / c : 0.0);
    std::fflush(stdout);
  }
  StopModules();
  std::fflush(stdout);
  // libcrypto's exit-time clean-up fails in a second link-map namespace;
  // nothing of ours is left to finalise.
  std::_Exit(0);
}
