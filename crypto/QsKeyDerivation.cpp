// Password-based key derivation and PBE cipher construction.
#include "crypto/QsKeyDerivation.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/QsCLRClasses.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCipher.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"

using namespace QsCryptoBytes;

namespace {

// Derives key bytes from a password by four schemes and builds keyed ciphers from an algorithm
// identifier with DER parameters. DecryptPBE joins the two: it matches the identifier, has TDer
// read salt and iteration count, passes the count through CheckLimit and only then derives the key
// and loads the cipher. The bcrypt scheme is not reached from there. The derivations themselves
// set no upper bound on iterations, so a count read from input has to be checked before the call.
TBytes Utf8(const std::string& s) { return TBytes(s.begin(), s.end()); }

// ---- a minimal DER reader for the PBE parameter layouts

struct TDer {
  // P and N are the unread rest of borrowed bytes, so the source array must outlive the reader and
  // every reader cut from it.
  const Byte* P;
  std::size_t N;
  bool Ok = true;

  // Reads one element of the expected tag; its content in (p, n).
  bool Read(Byte tag, TDer& content) {
    if (!Ok || N < 2 || P[0] != tag) return Ok = false;
    std::size_t len = P[1], head = 2;
    // Bit 7 marks the long form, whose low bits give the number k of big-endian length bytes that
    // follow. For 82 01 00, k = 2, len = 256 and head = 4. Indefinite length (k = 0) is refused.
    if (len & 0x80) {
      const std::size_t k = len & 0x7F;
      if (k == 0 || k > 4 || N < 2 + k) return Ok = false;
      len = 0;
      for (std::size_t i = 0; i < k; ++i) len = (len << 8) | P[2 + i];
      head += k;
    }
    // head is at most N here, so the subtraction cannot wrap, while head + len could where size_t
    // has 32 bits.
    if (len > N - head) return Ok = false;
    content = TDer{P + head, len};
    P += head + len;
    N -= head + len;
    return true;
  }
  bool Peek(Byte tag) const { return Ok && N >= 1 && P[0] == tag; }
  bool Bytes(TBytes& out) {
    TDer c{nullptr, 0};
    if (!Read(0x04, c)) return false;
    out.assign(c.P, c.P + c.N);
    return true;
  }
  bool Integer(long long& value) {
    TDer c{nullptr, 0};
    // Eight bytes with the top bit clear are the most a non-negative long long can hold.
    if (!Read(0x02, c) || c.N == 0 || c.N > 8 || (c.P[0] & 0x80)) return Ok = false;
    value = 0;
    for (std::size_t i = 0; i < c.N; ++i) value = (value << 8) | c.P[i];
    return true;
  }
  bool OID(std::string& text) {
    TDer c{nullptr, 0};
    if (!Read(0x06, c) || c.N == 0) return Ok = false;
    unsigned long long v = 0;
    text.clear();
    bool first = true;
    for (std::size_t i = 0; i < c.N; ++i) {
      // Each byte adds 7 bits and bit 7 means more follow: 86 F7 0D gives (6 << 14) + (119 << 7) +
      // 13 = 113549.
      v = (v << 7) | (c.P[i] & 0x7F);
      if (c.P[i] & 0x80) continue;
      if (first) {
        // The first number packs two arcs as 40 * a + b with a at most 2: 42 gives 1.2 and 85
        // gives 2.5.
        const unsigned long long a = v < 80 ? v / 40 : 2;
        text = std::to_string(a) + "." + std::to_string(v - 40 * a);
        first = false;
      } else {
        text += "." + std::to_string(v);
      }
      v = 0;
    }
    return true;
  }
};

// SEQ { Salt OCTET STRING, Iters INTEGER } (PBES1 and PKCS#12 PBE); the
// count as read (at least 1; CheckLimit bounds it before it is used).
bool ReadSaltIters(const TBytes& der, TBytes& salt, long long& iterations) {
  TDer top{der.data(), der.size()}, seq{nullptr, 0};
  // Set first, because the chain below stops at the first failed read and may never reach the
  // count.
  iterations = 0;
  return top.Read(0x30, seq) && seq.Bytes(salt) && seq.Integer(iterations) && iterations >= 1;
}

struct TPBES2Params {
  TBytes Salt;
  long long Iterations = 0;
  int KeyLength = 0;  // 0: not given
  TQsHashAlgorithm PRF = haSHA1;
  std::string CipherOID;
  TBytes IV;
};

// RFC 8018: SEQ { SEQ { OID pbkdf2, SEQ { salt, iters, [keyLength],
// [SEQ { OID prf, NULL }] } }, SEQ { OID cipher, OCTET STRING iv } }.
bool ReadPBES2(const TBytes& der, TPBES2Params& out) {
  TDer top{der.data(), der.size()}, seq{nullptr, 0}, kdf{nullptr, 0}, kdfParams{nullptr, 0}, enc{nullptr, 0};
  std::string oid;
  if (!top.Read(0x30, seq) || !seq.Read(0x30, kdf) || !kdf.OID(oid) || oid != "1.2.840.113549.1.5.12" ||
      !kdf.Read(0x30, kdfParams) || !kdfParams.Bytes(out.Salt) || !kdfParams.Integer(out.Iterations) ||
      out.Iterations < 1)
    return false;
  // The optional elements are told apart by tag alone, in this order. Peek consumes nothing, so an
  // absent one leaves the default in out.
  if (kdfParams.Peek(0x02)) {
    long long keyLength = 0;
    if (!kdfParams.Integer(keyLength) || keyLength < 1 || keyLength > 1024) return false;
    out.KeyLength = static_cast<int>(keyLength);
  }
  if (kdfParams.Peek(0x30)) {
    TDer prf{nullptr, 0};
    std::string prfOID;
    if (!kdfParams.Read(0x30, prf) || !prf.OID(prfOID)) return false;
    static const struct {
      const char* OID;
      TQsHashAlgorithm Hash;
    } prfs[] = {{"1.2.840.113549.2.7", haSHA1},
                {"1.2.840.113549.2.8", haSHA2_224},
                {"1.2.840.113549.2.9", haSHA2_256},
                {"1.2.840.113549.2.10", haSHA2_384},
                {"1.2.840.113549.2.11", haSHA2_512}};
    const auto it = std::find_if(std::begin(prfs), std::end(prfs), [&](const auto& p) { return prfOID == p.OID; });
    // An unknown PRF must fail here; keeping the SHA-1 default would derive a wrong key.
    if (it == std::end(prfs)) return false;
    out.PRF = it->Hash;
  }
  return seq.Read(0x30, enc) && enc.OID(out.CipherOID) && enc.Bytes(out.IV);
}

// The iteration limit of limits, within what a derivation takes (int).
std::int64_t IterationLimit(const TQsKDFLimits& limits) {
  // The cap at the int maximum lets callers cast a checked count to int without losing bits.
  return std::min<std::int64_t>(limits.MaxIterations, std::numeric_limits<int>::max());
}

}  // namespace

// Each block hashes password and salt, joined after the first block with the previous block,
// iterations times over. At most 8 salt bytes take part. With MD5 and keyLength 24, the first
// block gives 16 bytes and the second 8. passwordFirst matters only from the second block on.
void TQsKeyDerivationProcessor::PasswordToKeyOpenSSL(TBytes& key, TQsHashAlgorithm hash, const std::string& password,
                                                     const TBytes& salt, int keyLength, int iterations,
                                                     bool passwordFirst) {
  auto h = CipherFactory::CreateHash(hash);
  TBytes d = Utf8(password);
  TWipeGuard wipeD{&d};
  d.insert(d.end(), salt.begin(), salt.begin() + std::min<std::size_t>(8, salt.size()));
  TBytes t, input;
  TWipeGuard wipeT{&t, &input};
  key.assign(static_cast<std::size_t>(std::max(keyLength, 0)), 0);
  std::size_t filled = 0;
  bool firstBlock = true;
  while (filled < key.size()) {
    if (firstBlock) {
      input = d;
    } else if (passwordFirst) {
      input = d;
      input.insert(input.end(), t.begin(), t.end());
    } else {
      input = t;
      input.insert(input.end(), d.begin(), d.end());
    }
    // The assignment may release t's old storage for a larger one, so the old block is wiped while
    // it is still reachable.
    SecureZero(t.data(), t.size());
    t = input;
    for (int i = 0; i < iterations; ++i) t = h->ComputeHash(t);
    const std::size_t take = std::min(t.size(), key.size() - filled);
    std::memcpy(key.data() + filled, t.data(), take);
    filled += take;
    firstBlock = false;
    if (t.empty()) break;  // no hashing at all: nothing more to add
  }
}

void TQsKeyDerivationProcessor::PBKDF2(TBytes& key, const std::string& password, const TBytes& salt, int keyLength,
                                       int iterations) {
  // SHA-256 needs both conditions: 32 bytes at 2048 iterations still use SHA-1, at 2049 SHA-256.
  // Moving either threshold makes the same password and salt give another key.
  PBKDF2(key, keyLength >= 32 && iterations > 2048 ? haSHA2_256 : haSHA1, password, salt, keyLength, iterations);
}

// Each block is the XOR of a chain: first the HMAC of salt and block number, then the HMAC of each
// previous value. With SHA-1 and 32 bytes, block 1 fills 20 and block 2 the last 12. An iteration
// count below 1 acts as 1.
void TQsKeyDerivationProcessor::PBKDF2(TBytes& key, TQsHashAlgorithm prf, const std::string& password,
                                       const TBytes& salt, int keyLength, int iterations) {
  TBytes pass = Utf8(password);
  TWipeGuard wipePass{&pass};
  THMAC hmac(CipherFactory::GetHashClass(prf), pass);
  key.assign(static_cast<std::size_t>(std::max(keyLength, 0)), 0);
  TBytes u = salt;
  u.resize(salt.size() + 4);
  TBytes t;
  TWipeGuard wipeT{&t};
  std::uint32_t block = 1;
  for (std::size_t filled = 0; filled < key.size(); ++block) {
    Store32BE(u.data() + salt.size(), block);
    t = hmac.ComputeHash(u);
    const std::size_t n = std::min(t.size(), key.size() - filled);
    std::memcpy(key.data() + filled, t.data(), n);
    for (int i = 1; i < iterations; ++i) {
      t = hmac.ComputeHash(t);
      XorBytes(key.data() + filled, t.data(), n);
    }
    filled += n;
  }
}

void TQsKeyDerivationProcessor::PKCS12DeriveKey(TBytes& key, TQsHashAlgorithm hash, const std::string& password,
                                                const TBytes& salt, TKeyPurpose purpose, int iterations,
                                                int keyLength, bool terminateEmpty) {
  auto h = CipherFactory::CreateHash(hash);
  const std::size_t u = static_cast<std::size_t>(h->GetHashSize());
  const std::size_t v = u <= 32 ? 64 : 128;
  if (purpose != kpEncKey && purpose != kpIV && purpose != kpMacKey) throw EArgumentException("KeyPurpose");
  // The purpose byte is the enumerator's number plus one, so reordering TKeyPurpose would change
  // derived keys and IVs.
  const TBytes d(v, static_cast<Byte>(purpose + 1));
  auto repeat = [v](const TBytes& src) {
    TBytes out;
    if (src.empty()) return out;
    // Rounds up to a multiple of v. With v = 64, an 8-byte salt becomes eight copies, and 65 bytes
    // become 128 with the second copy cut short.
    out.resize(v * ((src.size() + v - 1) / v));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = src[i % src.size()];
    return out;
  };
  TBytes pass;
  TWipeGuard wipePass{&pass};
  // An empty password has two forms that give different keys: a two-byte terminator stretched to a
  // block of zeros, or no password block at all.
  if (!password.empty() || terminateEmpty) {
    pass = Encoding::BigEndianUnicode()->GetBytes(password);
    pass.push_back(0);
    pass.push_back(0);
  }
  TBytes i = repeat(salt), p = repeat(pass);
  TWipeGuard wipeP{&p, &i};
  i.insert(i.end(), p.begin(), p.end());
  key.assign(static_cast<std::size_t>(std::max(keyLength, 0)), 0);
  TBytes a, input;
  TWipeGuard wipeA{&a, &input};
  for (std::size_t filled = 0;;) {
    input = d;
    input.insert(input.end(), i.begin(), i.end());
    a = h->ComputeHash(input);
    for (int k = 1; k < iterations; ++k) a = h->ComputeHash(a);
    const std::size_t n = std::min(u, key.size() - filled);
    std::memcpy(key.data() + filled, a.data(), n);
    filled += n;
    if (filled >= key.size()) break;
    // Every v-byte block of I becomes (block + B + 1) mod 2^(8v).
    const TBytes b = repeat(a);
    for (std::size_t j = 0; j < i.size(); j += v) {
      // Starting at 1 supplies the + 1. Adding runs from the last byte to the first: FF + 00 + 1 =
      // 256 stores 00 and carries 1. The carry out of the first byte is dropped, which is the
      // reduction.
      unsigned carry = 1;
      for (std::size_t k = v; k-- > 0;) {
        carry += static_cast<unsigned>(i[j + k]) + b[k];
        i[j + k] = static_cast<Byte>(carry);
        carry >>= 8;
      }
    }
  }
}

void TQsKeyDerivationProcessor::BcryptHash(TBytes& result, const TBytes& passwordDigest, const TBytes& saltDigest) {
  TCipher_BlowfishLE bf;
  bf.SetMode(cmECB);
  bf.ExpandKeySalted(passwordDigest, saltDigest);
  for (int i = 0; i < 64; ++i) {
    // Salt before password in each of the 64 passes; the order is part of the algorithm and
    // swapping it changes the result.
    bf.ExpandKeyXor(saltDigest);
    bf.ExpandKeyXor(passwordDigest);
  }
  static const char magic[] = "OxychromaticBlowfishSwatDynamite";
  result.assign(32, 0);
  // Reverses each four-byte group of the 32 characters, so "Oxyc" is stored as "cyxO".
  for (int w = 0; w < 8; ++w)
    for (int k = 0; k < 4; ++k) result[4 * w + k] = static_cast<Byte>(magic[4 * w + 3 - k]);
  for (int i = 0; i < 64; ++i) bf.Encrypt(result.data(), result.data(), 32);
}

// A counter of 0 means none is appended to the input, so block numbers passed in must start at 1.
void TQsKeyDerivationProcessor::BcryptPbkdfRound(TBytes& result, const TBytes& passwordDigest, const TBytes& input,
                                                 std::uint32_t counter) {
  THash_SHA2_512 sha;
  TBytes salted = input;
  if (counter != 0) {
    salted.resize(input.size() + 4);
    Store32BE(salted.data() + input.size(), counter);
  }
  const TBytes saltDigest = sha.ComputeHash(salted);
  BcryptHash(result, passwordDigest, saltDigest);
}

// Each 32-byte block is the XOR of all its rounds: round 1 takes the salt and block number, later
// rounds the previous result. Blocks do not depend on each other, so out and previous start afresh
// for each.
void TQsKeyDerivationProcessor::BcryptPbkdf(TBytes& key, const std::string& password, const TBytes& salt, int rounds,
                                            int keyLength) {
  if (rounds < 1 || keyLength < 1 || keyLength > 1024) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes pass = Utf8(password);
  TWipeGuard wipePass{&pass};
  THash_SHA2_512 sha;
  TBytes passDigest = sha.ComputeHash(pass);
  TWipeGuard wipePassDigest{&passDigest};
  const std::size_t stride = (static_cast<std::size_t>(keyLength) + 31) / 32;
  key.assign(static_cast<std::size_t>(keyLength), 0);
  TBytes out(32), previous, t;
  TWipeGuard wipeOut{&out, &previous, &t};
  for (std::size_t b = 0; b < stride; ++b) {
    std::fill(out.begin(), out.end(), 0);
    previous = salt;
    for (int r = 1; r <= rounds; ++r) {
      BcryptPbkdfRound(t, passDigest, previous, r == 1 ? static_cast<std::uint32_t>(b + 1) : 0);
      previous = t;
      XorBytes(out.data(), t.data(), 32);
    }
    for (std::size_t i = 0; i < 32; ++i) {
      // Blocks are interleaved, not joined. For 48 bytes stride is 2: block 0 fills positions 0, 2
      // to 46 and block 1 fills 1, 3 to 47. For 32 bytes stride is 1 and this is a plain copy.
      const std::size_t pos = i * stride + b;
      if (pos >= key.size()) break;
      key[pos] = out[i];
    }
  }
}

// A value equal to the limit passes.
void TQsKeyDerivationProcessor::CheckLimit(const char* what, std::int64_t value, std::int64_t limit) {
  if (value <= limit) return;
  throw EQsError(FormatStr("%s: %s %lld is above the limit of %lld", QsConsts::ErrorMessage(seUnsupportedKeyEncryption),
                           what, static_cast<long long>(value), static_cast<long long>(limit)),
                 seUnsupportedKeyEncryption);
}

// DecryptPBE divides its PBES1 limit by this weight, so a weight of 10 under a limit of 1000 would
// admit counts up to 100.
std::int64_t TQsKeyDerivationProcessor::IterationWeight(const std::string& algorithmOID) {
  // pbeWithMD2AndDES-CBC, pbeWithMD2AndRC2-CBC.
  return algorithmOID == "1.2.840.113549.1.5.1" || algorithmOID == "1.2.840.113549.1.5.4" ? MD2Weight : 1;
}

// Returns null for an unknown identifier, parameters that do not parse, or PBES2 lengths that do
// not suit the cipher, and raises when the iteration count is above the limit. Callers have to
// handle both outcomes.
std::unique_ptr<TSymmetricAlgorithm> TQsKeyDerivationProcessor::DecryptPBE(const std::string& algorithmOID,
                                                                           const TBytes& parameters,
                                                                           const std::string& password,
                                                                           bool terminateEmpty,
                                                                           const TQsKDFLimits& limits) {
  TBytes key;
  TWipeGuard wipeKey{&key};
  // PBES1: 16 bytes = key (8) || IV (8).
  static const struct {
    const char* OID;
    TQsHashAlgorithm Hash;
    TQsSymmetricAlgorithmEx Cipher;
  } pbes1[] = {{"1.2.840.113549.1.5.1", haMD2, sa_DES},   {"1.2.840.113549.1.5.4", haMD2, sa_RC2},
               {"1.2.840.113549.1.5.3", haMD5, sa_DES},   {"1.2.840.113549.1.5.6", haMD5, sa_RC2},
               {"1.2.840.113549.1.5.10", haSHA1, sa_DES}, {"1.2.840.113549.1.5.11", haSHA1, sa_RC2}};
  for (const auto& s : pbes1) {
    if (algorithmOID != s.OID) continue;
    TBytes salt;
    long long iterations;
    if (!ReadSaltIters(parameters, salt, iterations)) return nullptr;
    // Tested before the cast and before any hashing, so an oversized count is neither truncated
    // nor paid for.
    CheckLimit("PBES1 iteration count", iterations, IterationLimit(limits) / IterationWeight(algorithmOID));
    // One MD2 or MD5 digest (16 bytes) or SHA-1 digest (20) covers the 16 bytes, so the
    // passwordFirst argument has no effect here.
    PasswordToKeyOpenSSL(key, s.Hash, password, salt, 16, static_cast<int>(iterations), false);
    auto cipher = CipherFactory::CreateCipherEx(s.Cipher, cmCBC);
    cipher->SetKey(key.data(), 8);
    cipher->SetIVBytes(key.data() + 8, 8);
    return cipher;
  }
  // PKCS#12 PBE with SHA-1.
  static const struct {
    const char* OID;
    TQsSymmetricAlgorithmEx Cipher;
    int KeyLength;
    bool HasIV;
  } pkcs12[] = {{"1.2.840.113549.1.12.1.1", sa_RC4, 16, false},      {"1.2.840.113549.1.12.1.2", sa_RC4, 5, false},
                {"1.2.840.113549.1.12.1.3", sa_TripleDES, 24, true}, {"1.2.840.113549.1.12.1.4", sa_TripleDES, 16, true},
                {"1.2.840.113549.1.12.1.5", sa_RC2, 16, true},       {"1.2.840.113549.1.12.1.6", sa_RC2, 5, true}};
  for (const auto& s : pkcs12) {
    if (algorithmOID != s.OID) continue;
    TBytes salt, iv;
    long long count;
    if (!ReadSaltIters(parameters, salt, count)) return nullptr;
    CheckLimit("PKCS#12 key derivation iteration count", count, IterationLimit(limits));
    const int iterations = static_cast<int>(count);
    PKCS12DeriveKey(key, haSHA1, password, salt, kpEncKey, iterations, s.KeyLength, terminateEmpty);
    auto cipher = CipherFactory::CreateCipherEx(s.Cipher, s.HasIV ? cmCBC : cmECB);
    cipher->SetKey(key);
    if (s.HasIV) {
      // The parameters hold no IV; it is derived from the same password, salt and count under
      // another purpose. Its 8 bytes are the block size of both Triple DES and RC2.
      PKCS12DeriveKey(iv, haSHA1, password, salt, kpIV, iterations, 8, terminateEmpty);
      cipher->SetIV(iv);
    }
    return cipher;
  }
  if (algorithmOID == "1.2.840.113549.1.5.13") {
    TPBES2Params p;
    if (!ReadPBES2(parameters, p)) return nullptr;
    const TQsSymmetricAlgorithm algorithm = CipherFactory::OIDToCipher(p.CipherOID);
    const int keyLength = CipherFactory::GetKeySize(algorithm);
    // An explicit length may only confirm the cipher's own key size. 0 means absent, as ReadPBES2
    // refuses an encoded 0.
    if (p.KeyLength != 0 && p.KeyLength != keyLength) return nullptr;
    if (static_cast<int>(p.IV.size()) != CipherFactory::GetBlockSize(algorithm)) return nullptr;
    CheckLimit("PBKDF2 iteration count", p.Iterations, IterationLimit(limits));
    PBKDF2(key, p.PRF, password, p.Salt, keyLength, static_cast<int>(p.Iterations));
    return CipherFactory::CreateCipher(algorithm, key, p.IV);
  }
  return nullptr;
}
