// RSA operations of TQsKey: the raw public and private operations, the
// PKCS#1 v1.5 and OAEP encryption blocks and the PKCS#1 v1.5 and PSS
// signature blocks of RFC 8017 (see QsVaultKey.h for the guarantees).
//
// The decryption blocks are decoded with masks instead of branches: every
// octet of the block is examined whatever its content, the message is
// moved out of the block without an address that depends on where it
// starts, and one flag decides at the end between the message and the
// single error seIPCorruptData.
#include <algorithm>
#include <cstring>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHashAlgorithm.h"
#include "keys/key/QsVault.h"
#include "keys/key/QsVaultKey.h"
#include "keys/key/QsVaultKeyInternal.h"

namespace {

[[noreturn]] void RaiseEncrypting(const char* reason) {
  throw EQsError::CreateFmt(seErrorEncryptingData, QsConsts::ErrorMessage(seErrorEncryptingData), reason);
}

[[noreturn]] void RaiseCorrupt() { QsUtils::RaiseError(seIPCorruptData); }

// Constant-time masks: all ones or zero.
inline std::uint32_t MaskIsZero(std::uint32_t v) { return static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) - 1) >> 32); }
inline std::uint32_t MaskEq(std::uint32_t a, std::uint32_t b) { return MaskIsZero(a ^ b); }
// a < b for values below 2^31.
inline std::uint32_t MaskLess(std::uint32_t a, std::uint32_t b) { return 0u - ((a - b) >> 31); }
inline std::uint32_t Select(std::uint32_t mask, std::uint32_t a, std::uint32_t b) { return (mask & a) | (~mask & b); }

// out := the octets of data from start on, then zeros (length octets in
// all; start at most length, secret): the whole buffer is shifted left in
// log2(length) rounds of masked moves, so no address depends on start.
void ShiftOutSecretOffset(const Byte* data, std::uint32_t length, std::uint32_t start, Byte* out) {
  std::memcpy(out, data, length);
  for (std::uint32_t bit = 0; (1u << bit) < length; ++bit) {
    const std::uint32_t shift = 1u << bit;
    const auto take = static_cast<Byte>(0u - ((start >> bit) & 1u));
    for (std::uint32_t i = 0; i < length; ++i) {
      const Byte moved = i + shift < length ? out[i + shift] : 0;
      out[i] = static_cast<Byte>((moved & take) | (out[i] & static_cast<Byte>(~take)));
    }
  }
}

void RandomBytes(Byte* buffer, std::size_t count) {
  if (count == 0) return;
  RefPtr<IQsRandom> holder;
  IQsRandom* random = QsVault::RandomOrGlobal(nullptr, holder);
  random->Random(buffer, static_cast<int>(count));
}

// The random source must exist whatever the padding (the block encoders
// check it first).
void RequireRandom() {
  RefPtr<IQsRandom> holder;
  QsVault::RandomOrGlobal(nullptr, holder);
}

TBytes Digest(TQsHashAlgorithm hash, const TBytes& data) { return CipherFactory::CreateHash(hash)->ComputeHash(data); }

}  // namespace

using QsVaultKeyInternal::Need;

std::uint32_t QsVaultKey::CheckPKCS1Type2(const Byte* block, std::uint32_t length, std::uint32_t& messageStart) {
  std::uint32_t good = MaskEq(block[0], 0) & MaskEq(block[1], 2);
  std::uint32_t looking = ~0u;
  std::uint32_t zeroIndex = 0;
  for (std::uint32_t i = 2; i < length; ++i) {
    const std::uint32_t isZero = MaskIsZero(block[i]);
    zeroIndex = Select(looking & isZero, i, zeroIndex);
    looking &= ~isZero;
  }
  good &= ~looking;
  good &= ~MaskLess(zeroIndex, 2 + 8);
  messageStart = zeroIndex + 1;
  return good;
}

std::uint32_t QsVaultKey::CheckOAEP(Byte first, const Byte* db, std::uint32_t dbLength, const Byte* lHash,
                                    std::uint32_t hLength, std::uint32_t& messageStart) {
  std::uint32_t good = MaskEq(first, 0);
  std::uint32_t diff = 0;
  for (std::uint32_t i = 0; i < hLength; ++i) diff |= static_cast<std::uint32_t>(db[i] ^ lHash[i]);
  good &= MaskIsZero(diff);
  std::uint32_t found = 0, oneIndex = 0, bad = 0;
  for (std::uint32_t i = hLength; i < dbLength; ++i) {
    const std::uint32_t isZero = MaskIsZero(db[i]);
    const std::uint32_t isOne = MaskEq(db[i], 1);
    oneIndex = Select(~found & isOne, i, oneIndex);
    bad |= ~found & ~isZero & ~isOne;
    found |= isOne;
  }
  messageStart = oneIndex + 1;
  return good & found & ~bad;
}

TBytes TQsKey::GetDigestInfoPrefix(TQsHashAlgorithm hash) {
  static const Byte md[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                            0x86, 0xf7, 0x0d, 0x02, 0x00, 0x05, 0x00, 0x04, 0x10};
  static const Byte sha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                              0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  static const Byte sha2[] = {0x30, 0x00, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x00, 0x05, 0x00, 0x04, 0x00};
  auto sha2Prefix = [](Byte id, Byte size) {
    TBytes p(sha2, sha2 + sizeof sha2);
    p[1] = static_cast<Byte>(0x11 + size);
    p[14] = id;
    p[18] = size;
    return p;
  };
  auto mdPrefix = [](Byte id) {
    TBytes p(md, md + sizeof md);
    p[13] = id;
    return p;
  };
  switch (hash) {
    case haNone: return TBytes();
    case haSHA1: return TBytes(sha1, sha1 + sizeof sha1);
    case haSHA2_256: return sha2Prefix(0x01, 32);
    case haSHA2_384: return sha2Prefix(0x02, 48);
    case haSHA2_512: return sha2Prefix(0x03, 64);
    case haSHA2_224: return sha2Prefix(0x04, 28);
    case haMD5: return mdPrefix(0x05);
    case haMD4: return mdPrefix(0x04);
    case haMD2: return mdPrefix(0x02);
  }
  QsUtils::RaiseError(seInvalidHashAlgorithm);
}

// ---- raw operations

namespace {

// RFC 8017 5.1 and 5.2: an input (message, ciphertext or signature
// representative) must lie in [0, N-1]; it is refused, never reduced. The
// check reads only the public modulus and the caller's octets.
void RequireRepresentative(const TBigInteger& input, const TBigInteger& n, const char* what) {
  if (input.IsNegative() || !input.LessThan(n))
    throw EQsError::CreateFmt(seErrorEncryptingData, QsConsts::ErrorMessage(seErrorEncryptingData), what);
}

// Refuses a key whose public operation would take more work than any
// sound key asks (the bounds of TQsKey); the lengths are public.
void RequireBoundedWork(const TBigInteger& n, const TBigInteger& e) {
  const int bits = n.BitCount();
  if (bits > TQsKey::MaxRSAModulusBits)
    throw EQsError::CreateFmt(seErrorEncryptingData, QsConsts::ErrorMessage(seErrorEncryptingData),
                              FormatStr("modulus of %d bits, above %d", bits, TQsKey::MaxRSAModulusBits).c_str());
  if (bits > TQsKey::MaxRSASmallModulusBits && e.BitCount() > TQsKey::MaxRSALargeModulusExponentBits)
    throw EQsError::CreateFmt(seErrorEncryptingData, QsConsts::ErrorMessage(seErrorEncryptingData),
                              FormatStr("public exponent of %d bits with a modulus above %d bits", e.BitCount(),
                                        TQsKey::MaxRSASmallModulusBits)
                                  .c_str());
}

}  // namespace

TBytes TQsKey::RSAPublicOperation(const TBytes& input) {
  const TBigInteger& n = Need(RSA.N);
  const TBigInteger& e = Need(RSA.E);
  RequireBoundedWork(n, e);
  auto m = TBigInteger::CreateFromBytes(input);
  RequireRepresentative(*m, n, "message representative out of range");
  return m->ModPowPublic(e, n)->GetBytesPadded(GetKeySize());
}

TBytes TQsKey::RSAPrivateOperation(const TBytes& input) { return PrivateOperation(input, true); }

TBytes TQsKey::PrivateOperation(const TBytes& input, bool checkResult) {
  TLock guard(GetLock());
  const TBigInteger& n = Need(RSA.N);
  const TBigInteger& e = Need(RSA.E);
  const TBigInteger& p = Need(RSA.P);
  const TBigInteger& q = Need(RSA.Q);
  const TBigInteger& dp = Need(RSA.DP);
  const TBigInteger& dq = Need(RSA.DQ);
  const TBigInteger& invQ = Need(RSA.InvQ);
  RequireBoundedWork(n, e);
  auto c = TBigInteger::CreateFromBytes(input);
  RequireRepresentative(*c, n, "ciphertext representative out of range");
  const int k = GetKeySize();

  // Blinding: c' = c * r^E mod N, so the exponentiations never see the
  // caller's value. A fresh r every BlindingRenewal uses; in between the
  // pair is squared (r := r^2), which keeps it unknown and unrepeated.
  // r^-1 is found as u (r u)^-1 for a second random u: the variable-time
  // inversion sees only r u, which says nothing of r.
  constexpr int BlindingRenewal = 32;
  bool square = true;
  if (BlindA.empty() || BlindAInv.empty() || BlindingUses >= BlindingRenewal) {
    RefPtr<IQsRandom> holder;
    IQsRandom* random = QsVault::RandomOrGlobal(nullptr, holder);
    for (;;) {
      auto r = QsVaultKey::RandomBelow(n, random);
      auto u = QsVaultKey::RandomBelow(n, random);
      std::unique_ptr<TBigInteger> vInv;
      try {
        vInv = TBigInteger::ModMultiplyOdd(*r, *u, n)->ModInverse(n);
      } catch (const EQsError& err) {
        if (err.ErrorCode != seValueHasNoInverse) throw;
        continue;
      }
      BlindA = r->ModPowPublic(e, n)->GetBytesPadded(k);
      BlindAInv = TBigInteger::ModMultiplyOdd(*u, *vInv, n)->GetBytesPadded(k);
      TBigInteger::RSABlindingForm(BlindA, n);
      TBigInteger::RSABlindingForm(BlindAInv, n);
      r->SetZero();
      u->SetZero();
      vInv->SetZero();
      break;
    }
    BlindingUses = 0;
    square = false;
  }
  ++BlindingUses;
  // The exponentiations, the recombination, the check and the unblinding
  // on numbers of the moduli's widths, without comparison, division or
  // trimming on a secret value.
  return TBigInteger::RSAPrivateCRT(c->GetBytesPadded(k), BlindA, BlindAInv, square, n, e, p, q, dp, dq, invQ,
                                    checkResult);
}

// ---- encryption blocks

TBytes TQsKey::EncodeEncryptionBlock(const TBytes& message, TQsPaddingMode padding) {
  RequireRandom();
  const int k = GetKeySize();
  const int mLen = static_cast<int>(message.size());
  switch (padding) {
    case TQsPaddingMode::pmPKCS2: {
      if (k - mLen < 11) RaiseEncrypting(QsConsts::smessagetoolong);
      TBytes block(static_cast<std::size_t>(k), 0);
      block[1] = 2;
      const int psLen = k - mLen - 3;
      RandomBytes(&block[2], static_cast<std::size_t>(psLen));
      for (int i = 2; i < 2 + psLen; ++i)
        while (block[i] == 0) RandomBytes(&block[i], 1);
      std::copy(message.begin(), message.end(), block.end() - mLen);
      return block;
    }
    case TQsPaddingMode::pmOAEP: {
      const TQsHashAlgorithm mgfHash = OAEPParams->MaskGenHashAlgorithm;
      const TBytes& lHash = OAEPParams->GetLabelHash();
      const int hLen = static_cast<int>(lHash.size());
      if (k - mLen < 2 * hLen + 2) RaiseEncrypting(QsConsts::smessagetoolong);
      const int dbLen = k - hLen - 1;
      TBytes db(static_cast<std::size_t>(dbLen), 0);
      std::memcpy(db.data(), lHash.data(), lHash.size());
      db[static_cast<std::size_t>(dbLen - mLen - 1)] = 1;
      std::copy(message.begin(), message.end(), db.end() - mLen);
      TBytes seed(static_cast<std::size_t>(hLen));
      RandomBytes(seed.data(), seed.size());
      const TBytes dbMask = MGF1(seed, dbLen, mgfHash);
      for (int i = 0; i < dbLen; ++i) db[i] ^= dbMask[i];
      const TBytes seedMask = MGF1(db, hLen, mgfHash);
      for (int i = 0; i < hLen; ++i) seed[i] ^= seedMask[i];
      TBytes block(1, 0);
      block.insert(block.end(), seed.begin(), seed.end());
      block.insert(block.end(), db.begin(), db.end());
      QsCryptoBytes::SecureZero(db.data(), db.size());
      return block;
    }
    case TQsPaddingMode::pmNone:
      if (mLen != k) RaiseEncrypting(QsConsts::sinvalidmessagelength);
      return message;
    default:
      QsUtils::RaiseError(seInvalidInputArgs);
  }
}

TBytes TQsKey::DecodeEncryptionBlock(const TBytes& block, TQsPaddingMode padding) {
  const std::uint32_t len = static_cast<std::uint32_t>(block.size());
  switch (padding) {
    case TQsPaddingMode::pmPKCS2: {
      if (len < 12) RaiseCorrupt();
      // The padding is checked and the message moved to the front with the
      // same work whatever the block holds; the one error comes last.
      std::uint32_t start = 0;
      const std::uint32_t good = QsVaultKey::CheckPKCS1Type2(block.data(), len, start);
      TBytes message(len);
      ShiftOutSecretOffset(block.data(), len, start & good, message.data());
      // Whether the block was sound and the message's length are what the
      // caller learns anyway.
      QsCryptoBytes::Declassify(&good, sizeof good);
      QsCryptoBytes::Declassify(&start, sizeof start);
      if (!good) {
        QsCryptoBytes::SecureZero(message.data(), message.size());
        RaiseCorrupt();
      }
      message.resize(len - start);
      return message;
    }
    case TQsPaddingMode::pmOAEP: {
      const TQsHashAlgorithm mgfHash = OAEPParams->MaskGenHashAlgorithm;
      const TBytes& lHash = OAEPParams->GetLabelHash();
      const std::uint32_t hLen = static_cast<std::uint32_t>(lHash.size());
      if (len <= 2 * hLen + 2) RaiseCorrupt();
      const std::uint32_t dbLen = len - hLen - 1;
      const TBytes maskedDB(block.begin() + 1 + hLen, block.end());
      TBytes seed(block.begin() + 1, block.begin() + 1 + hLen);
      const TBytes seedMask = MGF1(maskedDB, static_cast<int>(hLen), mgfHash);
      for (std::uint32_t i = 0; i < hLen; ++i) seed[i] ^= seedMask[i];
      TBytes db = MGF1(seed, static_cast<int>(dbLen), mgfHash);
      for (std::uint32_t i = 0; i < dbLen; ++i) db[i] ^= maskedDB[i];
      std::uint32_t start = 0;
      const std::uint32_t good = QsVaultKey::CheckOAEP(block[0], db.data(), dbLen, lHash.data(), hLen, start);
      QsCryptoBytes::SecureZero(seed.data(), seed.size());
      TBytes message(dbLen);
      ShiftOutSecretOffset(db.data(), dbLen, start & good, message.data());
      QsCryptoBytes::SecureZero(db.data(), db.size());
      QsCryptoBytes::Declassify(&good, sizeof good);
      QsCryptoBytes::Declassify(&start, sizeof start);
      if (!good) {
        QsCryptoBytes::SecureZero(message.data(), message.size());
        RaiseCorrupt();
      }
      message.resize(dbLen - start);
      return message;
    }
    case TQsPaddingMode::pmNone:
      return block;
    default:
      QsUtils::RaiseError(seInvalidInputArgs);
  }
}

// ---- signature blocks

TBytes TQsKey::EncodeSignatureBlock(const TBytes& hash, TQsHashAlgorithm hashAlgorithm, TQsPaddingMode padding) {
  RequireRandom();
  const int k = GetKeySize();
  switch (padding) {
    case TQsPaddingMode::pmPKCS1: {
      TBytes t = GetDigestInfoPrefix(hashAlgorithm);
      t.insert(t.end(), hash.begin(), hash.end());
      const int tLen = static_cast<int>(t.size());
      if (k - tLen < 11) RaiseEncrypting(QsConsts::smessagetoolong);
      TBytes block(static_cast<std::size_t>(k), 0xFF);
      block[0] = 0;
      block[1] = 1;
      block[static_cast<std::size_t>(k - tLen - 1)] = 0;
      std::copy(t.begin(), t.end(), block.end() - tLen);
      return block;
    }
    case TQsPaddingMode::pmPSS: {
      // RFC 8017 9.1.1 with emBits = bits(N) - 1; the block is EM with zero
      // octets in front up to k (one octet when bits(N) = 1 mod 8).
      const int hLen = static_cast<int>(hash.size());
      const TQsPSSParams pss = SignaturePSSParams(hashAlgorithm, hLen, false);
      const int sLen = pss.SaltLength;
      const int emBits = GetBitCount() - 1;
      const int emLen = (emBits + 7) / 8;
      if (sLen < 0 || emLen < sLen + hLen + 2) RaiseEncrypting(QsConsts::sinvalidsaltlength);
      TBytes salt(static_cast<std::size_t>(sLen));
      RandomBytes(salt.data(), salt.size());
      // M' = eight zero octets || mHash || salt, written in place.
      TBytes mPrime(8 + hash.size() + salt.size(), 0);
      std::copy(hash.begin(), hash.end(), mPrime.begin() + 8);
      std::copy(salt.begin(), salt.end(), mPrime.begin() + 8 + static_cast<std::ptrdiff_t>(hash.size()));
      const TBytes h = Digest(hashAlgorithm, mPrime);
      if (static_cast<int>(h.size()) != hLen) RaiseEncrypting(QsConsts::sinvalidmessagelength);
      const int dbLen = emLen - hLen - 1;
      TBytes db(static_cast<std::size_t>(dbLen), 0);
      db[static_cast<std::size_t>(dbLen - sLen - 1)] = 1;
      std::copy(salt.begin(), salt.end(), db.end() - sLen);
      const TBytes mask = MGF1(h, dbLen, pss.MaskGenHashAlgorithm);
      for (int i = 0; i < dbLen; ++i) db[i] ^= mask[i];
      db[0] &= static_cast<Byte>(0xFF >> (8 * emLen - emBits));
      TBytes block(static_cast<std::size_t>(k - emLen), 0);
      block.insert(block.end(), db.begin(), db.end());
      block.insert(block.end(), h.begin(), h.end());
      block.push_back(0xBC);
      return block;
    }
    default:
      QsUtils::RaiseError(seInvalidInputArgs);
  }
}

bool TQsKey::CheckSignatureBlock(const TBytes& hash, const TBytes& block, TQsHashAlgorithm hashAlgorithm,
                                 TQsPaddingMode padding) {
  const std::size_t len = block.size();
  switch (padding) {
    case TQsPaddingMode::pmPKCS1: {
      if (len < 12 || block[0] != 0 || block[1] != 1) RaiseCorrupt();
      std::size_t i = 2;
      for (; i < len && block[i] != 0; ++i)
        if (block[i] != 0xFF) RaiseCorrupt();
      if (i == len) RaiseCorrupt();
      ++i;
      const TBytes prefix = GetDigestInfoPrefix(hashAlgorithm);
      if (len - i != prefix.size() + hash.size()) return false;
      if (!prefix.empty() && std::memcmp(&block[i], prefix.data(), prefix.size()) != 0) return false;
      return hash.empty() || std::memcmp(&block[i + prefix.size()], hash.data(), hash.size()) == 0;
    }
    case TQsPaddingMode::pmPSS: {
      const int hLen = static_cast<int>(hash.size());
      const TQsPSSParams pss = SignaturePSSParams(hashAlgorithm, hLen, true);
      // -1: any salt length, read from the block.
      const bool anySalt = pss.SaltLength == -1;
      const int sLen = anySalt ? 0 : pss.SaltLength;
      const int emBits = GetBitCount() - 1;
      const int emLen = (emBits + 7) / 8;
      if (sLen < 0 || static_cast<int>(len) < sLen + hLen + 2 || emLen < sLen + hLen + 2) RaiseCorrupt();
      if (static_cast<int>(len) < emLen) return false;
      // Octets in front of EM must be zero.
      const std::size_t front = len - static_cast<std::size_t>(emLen);
      for (std::size_t i = 0; i < front; ++i)
        if (block[i] != 0) return false;
      const Byte* em = block.data() + front;
      if (em[emLen - 1] != 0xBC) return false;
      const int dbLen = emLen - hLen - 1;
      const Byte topMask = static_cast<Byte>(0xFF << (8 - (8 * emLen - emBits)));
      if (8 * emLen - emBits > 0 && (em[0] & topMask) != 0) return false;
      const TBytes h(em + dbLen, em + dbLen + hLen);
      TBytes db = MGF1(h, dbLen, pss.MaskGenHashAlgorithm);
      for (int i = 0; i < dbLen; ++i) db[i] ^= em[i];
      db[0] &= static_cast<Byte>(0xFF >> (8 * emLen - emBits));
      int psLen = emLen - hLen - sLen - 2;
      if (anySalt) {
        psLen = 0;
        while (psLen < dbLen && db[psLen] == 0) ++psLen;
        if (psLen == dbLen) return false;
      }
      for (int i = 0; i < psLen; ++i)
        if (db[i] != 0) return false;
      if (db[psLen] != 1) return false;
      const auto saltStart = db.begin() + psLen + 1;
      TBytes mPrime(8 + hash.size() + static_cast<std::size_t>(db.end() - saltStart), 0);
      std::copy(hash.begin(), hash.end(), mPrime.begin() + 8);
      std::copy(saltStart, db.end(), mPrime.begin() + 8 + static_cast<std::ptrdiff_t>(hash.size()));
      return Digest(hashAlgorithm, mPrime) == h;
    }
    case TQsPaddingMode::pmNone:
      return block == hash;
    default:
      QsUtils::RaiseError(seInvalidInputArgs);
  }
}

TBytes TQsKey::SignHashRSA(const TBytes& hash, TQsHashAlgorithm hashAlgorithm, TQsPaddingMode padding) {
  if (padding != TQsPaddingMode::pmPKCS1 && padding != TQsPaddingMode::pmPSS)
    QsUtils::RaiseError(seImproperPaddingMode);
  const TBytes block = EncodeSignatureBlock(hash, hashAlgorithm, padding);
  // The whole signature is verified below before it is released, which
  // also catches a faulty CRT result.
  TBytes signature = PrivateOperation(block, false);
  // The signature is public once made.
  QsCryptoBytes::Declassify(signature.data(), signature.size());
  if (!VerifyHashSignRSA(hash, signature, hashAlgorithm, padding))
    throw EQsError::CreateFmt(seErrorSigningData, QsConsts::ErrorMessage(seErrorSigningData),
                              "the signature does not verify");
  return signature;
}

bool TQsKey::VerifyHashSignRSA(const TBytes& hash, const TBytes& signature, TQsHashAlgorithm hashAlgorithm,
                               TQsPaddingMode padding) {
  if (padding != TQsPaddingMode::pmPKCS1 && padding != TQsPaddingMode::pmPSS)
    QsUtils::RaiseError(seImproperPaddingMode);
  // RFC 8017 8.2.2 / 8.1.2: a signature of k octets whose value is below N.
  if (static_cast<int>(signature.size()) != GetKeySize()) return false;
  if (!TBigInteger::CreateFromBytes(signature)->LessThan(Need(RSA.N))) return false;
  try {
    const TBytes block = RSAPublicOperation(signature);
    return CheckSignatureBlock(hash, block, hashAlgorithm, padding);
  } catch (const Exception&) {
    return false;
  }
}
