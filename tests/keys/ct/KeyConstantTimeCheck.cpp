// Constant-time check of the RSA decryption-block checks under valgrind:
// the decrypted blocks are marked undefined (VALGRIND_MAKE_MEM_UNDEFINED),
// so memcheck reports every conditional jump and every memory address
// computed from them. Only the verdict and the message start are marked
// defined again, as the decryption reveals them anyway. A clean run shows
// that which check failed does not show in the time taken.
// The P-256 arithmetic is checked the same way: scalars, private values
// and nonces marked undefined through k * G, k * Q and the ECDSA signature
// values; only the verdicts and the results (public once computed) are
// marked defined. The P-256 checks run on the portable products and, when
// /proc/cpuinfo lists bmi2 and adx (valgrind's CPUID hides ADX, its
// decoder runs it), on the MULX/ADX ones, each with the narrow base-point
// table (scalar scan) and the wide one (AVX2 scan; the AVX-512 scan, which
// valgrind cannot run, is the same masked selection in wider registers);
// the kinds run are printed.
// The other prime and binary curves (secp384r1 and sect283r1, the binary
// one with the carry-less multiply and with the portable multiplication)
// are checked the same way through k * G, k * Q and the ECDSA s value.
// The key object's own entry points are checked from the top: ECDSA
// signing through TQsKey::Sign on P-256 and on secp384r1 and sect283r1,
// and the RSA private operation through TQsKey::Decrypt (PKCS#1 v1.5 and
// OAEP) and TQsKey::Sign (PKCS#1 v1.5), with the words of the key's
// private numbers marked undefined; the code marks public only what it
// declares so (QsCryptoBytes::Declassify: verdicts and signatures).
// ECDH runs through the key object too: key generation from secret random
// octets (TQsKey::GenerateEC), then the shared point as the TLS key
// exchange computes and encodes it, on P-256 and on secp384r1 and
// sect283r1, and on X25519 with the check for the all-zero output the
// handshake makes (QsCryptoBytes::IsZero; its control checks with a loop
// that stops at the first non-zero octet, as the handshake once did).
// The program is built with the Release flags; under valgrind the CPU shows
// no ADX (run directly, see above), SHA-NI or AVX-512, so the RSA
// operations run on the portable Montgomery products (the IFMA kernel's
// source is checked by crypto_ct_check modexp) and the hashes on AVX2 or
// plain code (tests/crypto/ct/ConstantTimeProgram.cmake lists each path and
// its coverage).
// Usage: key_ct_check [rsa | p256 | p256-control | curves | curves-control
// | key-ecdsa | key-ecdsa-control | key-ecdsa-curves | key-ecdsa-curves-control
// | key-ecdh | key-ecdh-control | key-ecdh-curves | key-ecdh-curves-control
// | key-ecdh-x25519 | key-ecdh-x25519-control
// | key-rsa | key-rsa-control] (no
// argument: rsa; the controls branch on a secret on purpose and must be
// reported); run without valgrind it only exercises the code.
#include <valgrind/memcheck.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/crypto/ct/CpuHasMulx.h"
#include "base/BaseModules.h"
#include "base/QsUtils.h"
#include "crypto/CryptoModules.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsRNG.h"
#include "keys/curves/QsECFieldCurve.h"
#include "keys/curves/QsP256.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/KeysModules.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/ModuleList.h"
#include "rtl/RtlModules.h"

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

void CheckP256(bool control, QsP256::TP256Products products) {
  std::printf("P-256 products: %s\n", products == QsP256::ppMulx ? "MULX/ADX" : "portable");
  // P-256 G's coordinates: a public point for k * Q.
  std::uint8_t qx[32], qy[32], one[32] = {0};
  one[31] = 1;
  QsP256::MulBase(one, qx, qy);
  for (int variant = 0; variant < 4; ++variant) {
    std::uint8_t k[32], d[32], e[32];
    for (int i = 0; i < 32; ++i) {
      k[i] = static_cast<std::uint8_t>(0x31 * i + 7 * variant + 1);
      d[i] = static_cast<std::uint8_t>(0x5B * i + 3 * variant + 2);
      e[i] = static_cast<std::uint8_t>(0x77 * i + variant);
    }
    k[0] &= 0x7F;  // below n
    d[0] &= 0x7F;
    if (variant == 3) {
      for (int i = 0; i < 31; ++i) k[i] = 0;  // long runs of zero windows
      k[31] = 1;
    }
    Secret(k, 32);
    Secret(d, 32);
    std::uint8_t x[32], y[32], r[32], s[32];
    std::uint32_t ok = QsP256::MulBase(k, x, y, products);
    ok += QsP256::MulPoint(k, qx, qy, x, y, products);
    ok += QsP256::SignCore(e, d, k, r, s, products);
    std::uint8_t inv[32];
    QsP256::ScalarInverse(d, inv, products);
    Public(x, 32);
    Public(y, 32);
    Public(r, 32);
    Public(s, 32);
    Public(&ok, sizeof ok);
    Sink += ok + x[0] + r[0] + s[0];
    if (control && (k[5] & 1)) Sink += 1;  // a branch on a secret bit
  }
}

TBytes FromHex(const char* hex) { return TBigInteger::CreateFromString(hex, 16)->GetBytes(); }

// k * G, k * Q and s on one named curve with k and d secret.
void CheckCurve(TQsECName name, bool portable, bool control) {
  const TNamedCurveParameters& row = CipherFactory::NamedCurveParameters(name);
  const TBytes n = FromHex(row.N);
  const auto curve = row.Kind == eckBinary
                         ? TQsECFieldCurve::CreateBinary(FromHex(row.P), FromHex(row.A), FromHex(row.B), n, portable)
                         : TQsECFieldCurve::CreatePrime(FromHex(row.P), FromHex(row.A), FromHex(row.B), n);
  const TQsECFieldFp order(n);
  const int fb = curve->FieldBytes(), nb = curve->ScalarBytes();
  TBytes gx = TBigInteger::CreateFromString(row.Gx, 16)->GetBytesPadded(fb);
  TBytes gy = TBigInteger::CreateFromString(row.Gy, 16)->GetBytesPadded(fb);
  // A public point Q = 5 G.
  TBytes five(nb, 0), qx(fb), qy(fb);
  five[nb - 1] = 5;
  curve->MulPoint(five.data(), gx.data(), gy.data(), qx.data(), qy.data());
  for (int variant = 0; variant < 4; ++variant) {
    TBytes k(nb), d(nb), e(nb);
    for (int i = 0; i < nb; ++i) {
      k[i] = static_cast<std::uint8_t>(0x31 * i + 7 * variant + 1);
      d[i] = static_cast<std::uint8_t>(0x5B * i + 3 * variant + 2);
      e[i] = static_cast<std::uint8_t>(0x77 * i + variant);
    }
    k[0] = d[0] = e[0] = 0;  // below n
    if (variant == 2) {      // n - 1: the even-scalar path
      k = n;
      k[nb - 1] -= 1;
    }
    if (variant == 3) {
      std::fill(k.begin(), k.end(), 0);  // long runs of zero digits
      k[nb - 1] = 2;
    }
    Secret(k.data(), nb);
    Secret(d.data(), nb);
    TBytes x(fb), y(fb), r(nb), s(nb);
    std::uint32_t ok = curve->MulPoint(k.data(), gx.data(), gy.data(), x.data(), y.data());
    ok += curve->MulPoint(k.data(), qx.data(), qy.data(), x.data(), y.data());
    Public(x.data(), fb);
    // r: the low octets of x (public), cut below n.
    for (int i = 1; i <= std::min(nb, fb); ++i) r[nb - i] = x[fb - i];
    r[0] = 0;
    ok += QsECFieldSign(order, e.data(), d.data(), k.data(), r.data(), s.data());
    Public(y.data(), fb);
    Public(s.data(), nb);
    Public(&ok, sizeof ok);
    Sink += ok + x[0] + y[0] + s[0];
    if (control && (d[3] & 1)) Sink += 1;  // a branch on a secret bit
  }
}

void CheckCurves(bool control) {
  CheckCurve(secp384r1, false, control);
  CheckCurve(sect283r1, false, control);
  CheckCurve(sect283r1, true, control);
}

// Marks the words of a key's private number undefined.
void SecretNumber(const TQsPersistent* number) {
  const auto* n = dynamic_cast<const TBigInteger*>(number);
  if (n == nullptr) return;
  // The used words only: the word above them holds the sign.
  Secret(const_cast<std::uint32_t*>(n->Words().data()), static_cast<std::size_t>(n->UsedLength()) * 4);
}

// ECDSA through TQsKey::Sign on a named curve, the private value secret.
void CheckKeyECDSA(TQsECName name, bool control) {
  for (int variant = 0; variant < 3; ++variant) {
    TQsECKeyRecord record;
    record.CurveName = name;
    record.Curve = TQsCustomECCryptography::CreateNamed(name);
    auto& curve = static_cast<TQsECCryptographyBI&>(*record.Curve);
    // Private values of full length, with leading zero octets and small.
    const char* const values[] = {"7A3C5E9F1B2D4C6E8A0B1C2D3E4F5061728394A5B6C7D8E9F0A1B2C3D4E5F607",
                                  "00000000001B2D4C6E8A0B1C2D3E4F5061728394A5B6C7D8E9F0A1B2C3D4E5F6", "2A"};
    auto d = TBigInteger::CreateFromString(values[variant], 16);
    record.PublicPoint = curve.MulPoint(curve.G.get(), d.get());
    record.PrivateValue = std::move(d);
    TQsKey key;
    key.SetECKey(std::move(record));
    SecretNumber(key.GetECRecord().PrivateValue.get());
    if (control && (static_cast<const TBigInteger&>(*key.GetECRecord().PrivateValue).Words()[0] & 1)) Sink += 1;
    for (int message = 0; message < 2; ++message) {
      const TBytes data(static_cast<std::size_t>(17 + message), static_cast<Byte>(0x41 + variant));
      const TBytes signature = key.Sign(data, haSHA2_256, TQsPaddingMode::pmNone);
      Sink += static_cast<unsigned>(signature.size());
    }
  }
}

// A deterministic source whose octets are marked secret: key generation
// is checked from the random octets on.
class TSecretRandom : public IQsRandom {
 public:
  explicit TSecretRandom(std::uint64_t seed) : State(seed) {}
  void Seed(const TBytes&) override {}
  void Random(TBytes& buffer, int offset, int count) override { Random(buffer.data() + offset, count); }
  void Random(void* buffer, int count) override {
    auto* out = static_cast<Byte*>(buffer);
    for (int i = 0; i < count; ++i) {
      State = State * 6364136223846793005ull + 1442695040888963407ull;
      out[i] = static_cast<Byte>(State >> 56);
    }
    Secret(buffer, static_cast<std::size_t>(count));
  }

 private:
  std::uint64_t State;
};

// ECDH on a named curve as the TLS key exchange runs it through the key
// object: TQsKey::GenerateEC for both ends (the random octets secret, so
// the private values are secret from their first octet), then the curve's
// MulPoint(peer's public point, own private value) and EncodePoint; the
// shared point stays secret to the end (no branch or address on it).
void CheckKeyECDH(TQsECName name, bool control) {
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    TSecretRandom random(seed * 0x9E3779B97F4A7C15ull);
    TQsKey own, peer;
    own.GenerateEC(name, &random);
    peer.GenerateEC(name, &random);
    const TQsECKeyRecord& record = own.GetECRecord();
    // (X25519's control is its zero check, below.)
    if (control && name != x25519 && (static_cast<const TBigInteger&>(*record.PrivateValue).Words()[0] & 1))
      Sink += 1;
    const auto shared = record.Curve->MulPoint(peer.GetECRecord().PublicPoint.get(), record.PrivateValue.get());
    const TBytes encoded = record.Curve->EncodePoint(shared.get());
    Sink += static_cast<unsigned>(encoded.size());
    if (name != x25519) continue;
    // RFC 7748 6.1: the all-zero output is refused, and the check must not
    // show where the first non-zero octet is.
    if (control) {
      if (std::all_of(encoded.begin(), encoded.end(), [](Byte b) { return b == 0; })) Sink += 1;
    } else if (QsCryptoBytes::IsZero(encoded.data(), encoded.size())) {
      Sink += 1;
    }
  }
}

// A 1024-bit RSA key (PKCS#1 DER) for the checks through the key object.
const char* const kRSAKey[] = {
    "3082025d02010002818100e7213e0ad995238d1ced902f79d9fdaa143c70fcc7fc7dca0415fd2b486af79385cf3d65c8"
    "ee339e41c1187239bf635901082ebd8d5bece1dd12e84e400d9c460283a115b92fc70ffea3cabf452d1597edd3c646d8"
    "fec641fe3da1b740da27ceefb337781940052bc666f33a50d33eae328163cc3f3631e70f7760c433b1d5570203010001"
    "02818100d0d91de9c9f0547e875c36c45f93d5fde069392381462b17e717437bdfe5202f42632034a01a75b413f07ab9"
    "846ae7479e82195218b0aedcecd9cfe61d44ef26300491f59a29ff7084626396899453254ae58a167cc1493ecbf5df3f"
    "1f9831c3983dbadbceb7db42d02d6d74e0e16aae123e1302554ebaf3c52f2128765107d1024100faabb937426db1c862"
    "2e755bf716dde047812caa2abca41075cfce5ea15addc8a0ff74a0edcc6d28e0867a70b3a484a7716481211697ac9ae6"
    "93f84c45684c5f024100ec0b2acf1630955b83c53c08c18d933b359ebe8c0e2c1cce8733e5b6e07077f4ede02a769b15"
    "8d7ebb1d01eb1e9f799f0464f709586f5901c0b39ef072aa9a09024100c1969f5adad586885fb2cb75f3b458341e64d7"
    "4eafe4b1bbf8903d2b7de78402aebbbaa19224df64c3497803d3e8c97ddb27a8461a81968ea6663e4b010b5477024055"
    "1f49d6d877b8c501e614da4b8294bfdb7c5dd7001d645e0e5fe6cd666ee8b3893d37d301e669da73fbe7ff3451ea7830"
    "0b8112fbb35bf3c7dc7ecad36f36910240136febd71a24bb1e7f4ff60d5440cedcbeffea767dcc1c09e4cdbd6c256aa5"
    "22798b387c31038a78ff6cc7b96563fbbc818f03678a96ceae8ae2adb06113dde8"
};

// Decryption (PKCS#1 v1.5 and OAEP, valid and invalid blocks) and PKCS#1
// v1.5 signing through TQsKey, the private numbers secret.
void CheckKeyRSA(bool control) {
  std::string hex;
  for (const char* line : kRSAKey) hex += line;
  TQsKey key;
  key.ImportFromBytes(TBigInteger::CreateFromString(hex, 16)->GetBytes(), kefDefault, aaRSA, false);
  const TQsRSANumbers& n = key.GetRSANumbers();
  for (const TBigInteger* number : {n.D.get(), n.P.get(), n.Q.get(), n.DP.get(), n.DQ.get(), n.InvQ.get()})
    SecretNumber(number);
  if (control && (n.P->Words()[0] & 2)) Sink += 1;  // a branch on a secret bit
  for (TQsPaddingMode padding : {TQsPaddingMode::pmPKCS2, TQsPaddingMode::pmOAEP}) {
    for (int variant = 0; variant < 3; ++variant) {
      TBytes ciphertext = key.Encrypt(TBytes(static_cast<std::size_t>(1 + 20 * variant), 0x5A), padding);
      if (variant == 2) ciphertext[5] ^= 1;  // a block that fails the padding check
      try {
        Sink += static_cast<unsigned>(key.Decrypt(ciphertext, padding).size());
      } catch (const EQsError&) {
        Sink += 1;
      }
    }
  }
  Sink += static_cast<unsigned>(key.Sign(TBytes(5, 1), haSHA2_256, TQsPaddingMode::pmPKCS1).size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string group = argc > 1 ? argv[1] : "rsa";
  // The key object's groups run on started modules: it draws blinding
  // values and padding from the modules' random source and encodes its
  // signatures with the ASN.1 templates the keys module holds.
  const bool throughKey = group.compare(0, 4, "key-") == 0;
  if (throughKey) {
    TModuleEntries modules = RtlModules();
    for (const TModuleEntries& layer : {BaseModules(), CryptoModules(), KeysModules()})
      modules.insert(modules.end(), layer.begin(), layer.end());
    StartModules(modules);
  }
  if (group == "rsa") {
    CheckType2();
    CheckOAEP();
  } else if (group == "p256" || group == "p256-control") {
    // The narrow base-point table with its scalar scan (no CPU extension),
    // then the wide one with the AVX2 scan (valgrind runs AVX2, not
    // AVX-512), each with the portable and the MULX/ADX products.
    for (unsigned limit : {0u, QsCpuFeatures::AllFeatures}) {
      QsCpuFeatures::Restrict(limit);
      std::printf("P-256 base-point table: %s\n", QsCpuFeatures::Has(QsCpuFeatures::cfAVX2) ? "wide, AVX2 scan" : "narrow");
      CheckP256(group == "p256-control", QsP256::ppPortable);
      if (CpuHasMulx()) CheckP256(group == "p256-control", QsP256::ppMulx);
    }
    QsCpuFeatures::Restrict(QsCpuFeatures::AllFeatures);
  } else if (group == "curves" || group == "curves-control") {
    CheckCurves(group == "curves-control");
  } else if (group == "key-ecdsa" || group == "key-ecdsa-control") {
    CheckKeyECDSA(secp256r1, group == "key-ecdsa-control");
  } else if (group == "key-ecdsa-curves" || group == "key-ecdsa-curves-control") {
    CheckKeyECDSA(secp384r1, group == "key-ecdsa-curves-control");
    CheckKeyECDSA(sect283r1, group == "key-ecdsa-curves-control");
  } else if (group == "key-ecdh" || group == "key-ecdh-control") {
    CheckKeyECDH(secp256r1, group == "key-ecdh-control");
  } else if (group == "key-ecdh-curves" || group == "key-ecdh-curves-control") {
    CheckKeyECDH(secp384r1, group == "key-ecdh-curves-control");
    CheckKeyECDH(sect283r1, group == "key-ecdh-curves-control");
  } else if (group == "key-ecdh-x25519" || group == "key-ecdh-x25519-control") {
    CheckKeyECDH(x25519, group == "key-ecdh-x25519-control");
  } else if (group == "key-rsa" || group == "key-rsa-control") {
    CheckKeyRSA(group == "key-rsa-control");
  } else {
    std::printf("unknown group %s\n", group.c_str());
    return 2;
  }
  if (throughKey) StopModules();
  std::printf("checked (%u)\n", Sink);
  return 0;
}
