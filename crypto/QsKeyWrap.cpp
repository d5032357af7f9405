// Key wrapping: AES key wrap, the triple-DES CMS key wrap and the
// password-recipient wrap.
#include "crypto/QsKeyWrap.h"

#include <algorithm>
#include <cstring>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"

namespace QsKeyWrap {

namespace {

// Wraps a key under another key in three formats, each paired with an unwrap that undoes the steps
// in reverse order. The wraps raise seInvalidInputArgs for sizes they cannot take. The unwraps
// empty the output first, return false for a malformed length or a failed check, and fill the
// output only after the check passes. The AES and triple-DES pairs build their ciphers from kek,
// while the password pair drives the caller's cipher block by block and does the chaining itself.
const Byte DefaultIV[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
// Starting value of the outer pass; TripleDESWrap and TripleDESUnwrap must use the same one.
const Byte TripleDESWrapIV[8] = {0x4A, 0xDD, 0xA2, 0x2C, 0x79, 0xE8, 0x21, 0x05};

std::unique_ptr<TSymmetricAlgorithm> AESBlockCipher(const TBytes& kek) {
  TQsSymmetricAlgorithmEx kind;
  switch (kek.size()) {
    case 16: kind = sa_AES128; break;
    case 24: kind = sa_AES192; break;
    case 32: kind = sa_AES256; break;
    default: QsUtils::RaiseError(seInvalidInputArgs);
  }
  // ECB, because the AES wrap loops do their own mixing between single 16-byte blocks.
  auto cipher = CipherFactory::CreateCipherEx(kind, cmECB);
  cipher->SetKey(kek);
  return cipher;
}

// XORs t into the eight octets as a big-endian number: t = 258 changes a[7] by 2 and a[6] by 1.
void XorCounter(Byte* a, std::uint64_t t) {
  for (int k = 7; k >= 0; --k, t >>= 8) a[k] ^= static_cast<Byte>(t);
}

// The CMS key checksum: the first 8 octets of SHA-1.
TBytes KeyChecksum(const Byte* key, std::size_t count) {
  TBytes digest = CipherFactory::CreateHash(haSHA1)->ComputeHash(key, count);
  digest.resize(8);
  return digest;
}

// Works in place with a new cipher per call, so each pass starts its chain from the given iv.
void CBCPass(const TBytes& kek, const Byte* iv, Byte* data, std::size_t count, bool encrypt) {
  auto cipher = CipherFactory::CreateCipher(saTripleDES_cbc, kek, TBytes(iv, iv + 8));
  if (encrypt)
    cipher->Encrypt(data, data, count);
  else
    cipher->Decrypt(data, data, count);
}

// Bit 0 is chosen so that each octet has an odd number of set bits: 0x07 has 0x06 left, two bits,
// so it stays 0x07; 0x03 becomes 0x02.
void SetOddParity(Byte* key, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    Byte b = key[i] & 0xFE;
    Byte ones = 0;
    for (int k = 1; k < 8; ++k) ones ^= static_cast<Byte>((b >> k) & 1);
    key[i] = static_cast<Byte>(b | (ones ^ 1));
  }
}

}  // namespace

// out starts with the 8-octet register, followed by the key's n 8-octet parts, part i at offset 8
// * i; the result is 8 octets longer than the key.
TBytes AESWrap(const TBytes& kek, const TBytes& key) {
  if (key.size() < 16 || key.size() % 8 != 0) QsUtils::RaiseError(seInvalidInputArgs);
  auto cipher = AESBlockCipher(kek);
  const std::size_t n = key.size() / 8;
  TBytes out(key.size() + 8);
  std::memcpy(out.data(), DefaultIV, 8);
  std::memcpy(out.data() + 8, key.data(), key.size());
  TBytes block(16);
  QsCryptoBytes::TWipeGuard wipeBlock{&block};
  for (std::uint64_t j = 0; j < 6; ++j)
    for (std::size_t i = 1; i <= n; ++i) {
      std::memcpy(block.data(), out.data(), 8);
      std::memcpy(block.data() + 8, out.data() + 8 * i, 8);
      cipher->Encrypt(block.data(), block.data(), 16);
      std::memcpy(out.data(), block.data(), 8);
      // The counter runs on across the six rounds: a 16-byte key has n = 2, giving 1 to 12.
      XorCounter(out.data(), n * j + i);
      std::memcpy(out.data() + 8 * i, block.data() + 8, 8);
    }
  return out;
}

// key is cleared before wrapped is read, so the two must be different objects. A bad wrapped
// length returns false, but a kek that is not 16, 24 or 32 bytes raises.
bool AESUnwrap(const TBytes& kek, const TBytes& wrapped, TBytes& key) {
  key.clear();
  if (wrapped.size() < 24 || wrapped.size() % 8 != 0) return false;
  auto cipher = AESBlockCipher(kek);
  const std::size_t n = wrapped.size() / 8 - 1;
  TBytes work(wrapped.size());
  QsCryptoBytes::TWipeGuard wipeWork{&work};
  std::memcpy(work.data(), wrapped.data(), wrapped.size());
  TBytes block(16);
  QsCryptoBytes::TWipeGuard wipeBlock{&block};
  // The test-then-decrement form visits 5 down to 0 without an unsigned wrap ending the loop
  // wrongly.
  for (std::uint64_t j = 6; j-- > 0;)
    for (std::size_t i = n; i >= 1; --i) {
      std::memcpy(block.data(), work.data(), 8);
      // The counter comes off before decrypting, since the wrap applied it after encrypting.
      XorCounter(block.data(), n * j + i);
      std::memcpy(block.data() + 8, work.data() + 8 * i, 8);
      cipher->Decrypt(block.data(), block.data(), 16);
      std::memcpy(work.data(), block.data(), 8);
      std::memcpy(work.data() + 8 * i, block.data() + 8, 8);
    }
  // Only the right kek and unaltered data bring the register back to its starting value.
  if (!QsCryptoBytes::ConstantTimeEqual(work.data(), DefaultIV, 8)) return false;
  key.assign(work.begin() + 8, work.end());
  return true;
}

// temp is laid out as iv (8), key (24), checksum (8). The last 32 octets are encrypted under iv,
// then all 40 are reversed and encrypted again.
TBytes TripleDESWrap(const TBytes& kek, const TBytes& key, const TBytes& iv) {
  if (kek.size() != 24 || key.size() != 24 || iv.size() != 8) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes temp(40);
  QsCryptoBytes::TWipeGuard wipeTemp{&temp};
  std::memcpy(temp.data() + 8, key.data(), 24);
  // Parity is set before the checksum, which must cover the key exactly as it is wrapped.
  SetOddParity(temp.data() + 8, 24);
  TBytes icv = KeyChecksum(temp.data() + 8, 24);
  std::memcpy(temp.data() + 32, icv.data(), 8);
  CBCPass(kek, iv.data(), temp.data() + 8, 32, true);
  std::memcpy(temp.data(), iv.data(), 8);
  std::reverse(temp.begin(), temp.end());
  CBCPass(kek, TripleDESWrapIV, temp.data(), 40, true);
  return TBytes(temp);  // a copy; the work buffer is wiped
}

bool TripleDESUnwrap(const TBytes& kek, const TBytes& wrapped, TBytes& key) {
  key.clear();
  if (kek.size() != 24 || wrapped.size() != 40) return false;
  TBytes temp(40);
  QsCryptoBytes::TWipeGuard wipeTemp{&temp};
  std::memcpy(temp.data(), wrapped.data(), 40);
  CBCPass(kek, TripleDESWrapIV, temp.data(), 40, false);
  std::reverse(temp.begin(), temp.end());
  // After the reversal the first 8 octets are the iv the wrap used, so it need not be passed in.
  CBCPass(kek, temp.data(), temp.data() + 8, 32, false);
  TBytes icv = KeyChecksum(temp.data() + 8, 24);
  if (!QsCryptoBytes::ConstantTimeEqual(icv.data(), temp.data() + 32, 8)) return false;
  // The key comes back with the parity bits the wrap set, so its low bits may differ from the key
  // originally given.
  key.assign(temp.begin() + 8, temp.begin() + 32);
  return true;
}

TBytes PasswordWrap(TSymmetricAlgorithm& cipher, const TBytes& iv, const TBytes& key, const TBytes& padding) {
  const std::size_t b = static_cast<std::size_t>(cipher.BlockSize);
  if (key.size() < 3 || key.size() > 255 || iv.size() != b) QsUtils::RaiseError(seInvalidInputArgs);
  // Rounds key plus 4 header octets up to whole blocks, with a minimum of two: for b = 8, a
  // 24-byte key gives 32 (fill 4), and a 3-byte key gives 8, raised to 16.
  std::size_t total = (key.size() + 4 + b - 1) / b * b;
  if (total < 2 * b) total = 2 * b;
  const std::size_t fill = total - 4 - key.size();
  // The caller supplies the padding octets; only the first fill of them are used.
  if (padding.size() < fill) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes out(total);
  out[0] = static_cast<Byte>(key.size());
  for (int i = 0; i < 3; ++i) out[1 + i] = static_cast<Byte>(key[i] ^ 0xFF);
  std::memcpy(out.data() + 4, key.data(), key.size());
  if (fill) std::memcpy(out.data() + 4 + key.size(), padding.data(), fill);
  // Two CBC passes; the second starts from the last block of the first.
  const Byte* chain = iv.data();
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t off = 0; off < total; off += b) {
      for (std::size_t k = 0; k < b; ++k) out[off + k] ^= chain[k];
      cipher.EncryptBlock(out.data() + off, 0);
      // chain is not reset between passes. The last block is overwritten last, so it still holds
      // first-pass output when the second pass starts.
      chain = out.data() + off;
    }
  return out;
}

bool PasswordUnwrap(TSymmetricAlgorithm& cipher, const TBytes& iv, const TBytes& wrapped, TBytes& key) {
  key.clear();
  const std::size_t b = static_cast<std::size_t>(cipher.BlockSize);
  const std::size_t n = wrapped.size();
  if (iv.size() != b || n < 2 * b || n % b != 0) return false;
  const std::size_t m = n / b;
  // First layer: B_m = D(C_m) ^ C_(m-1); B_1 = D(C_1) ^ B_m; B_i = D(C_i) ^ C_(i-1).
  TBytes inner(n);
  QsCryptoBytes::TWipeGuard wipeInner{&inner};
  std::memcpy(inner.data(), wrapped.data(), n);
  for (std::size_t i = 0; i < m; ++i) cipher.DecryptBlock(inner.data() + i * b, 0);
  // The last block must be recovered first: it was the second pass's starting value, and the first
  // block needs it below.
  for (std::size_t k = 0; k < b; ++k) inner[(m - 1) * b + k] ^= wrapped[(m - 2) * b + k];
  for (std::size_t i = 1; i < m - 1; ++i)
    for (std::size_t k = 0; k < b; ++k) inner[i * b + k] ^= wrapped[(i - 1) * b + k];
  for (std::size_t k = 0; k < b; ++k) inner[k] ^= inner[(m - 1) * b + k];
  // Second layer: plain CBC with the given IV.
  TBytes plain(n);
  QsCryptoBytes::TWipeGuard wipePlain{&plain};
  std::memcpy(plain.data(), inner.data(), n);
  for (std::size_t i = 0; i < m; ++i) {
    cipher.DecryptBlock(plain.data() + i * b, 0);
    // Chains from inner, because the earlier blocks of plain have already been overwritten with
    // decrypted text.
    const Byte* prev = i == 0 ? iv.data() : inner.data() + (i - 1) * b;
    for (std::size_t k = 0; k < b; ++k) plain[i * b + k] ^= prev[k];
  }
  const std::size_t length = plain[0];
  // The check octets are the complements of the first three key octets.
  const unsigned check = (plain[1] ^ plain[4]) & (plain[2] ^ plain[5]) &
                         (plain[3] ^ plain[6]);
  // Single & evaluates all three tests whatever their outcome. The last one keeps the copy inside
  // plain: with n = 32, length may be at most 28.
  const bool ok = (check == 0xFF) & (length >= 3) & (length + 4 <= n);
  if (!ok) return false;
  key.assign(plain.begin() + 4, plain.begin() + 4 + static_cast<std::ptrdiff_t>(length));
  return true;
}

}  // namespace QsKeyWrap
