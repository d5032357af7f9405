// TRecordProtection: sealing and opening of TLS record bodies. See the
// header for the guarantees; the constant-time rules of the CBC check are
// kept next to the code in OpenCBC.
#include "tls/QsRecordProtection.h"

#include <algorithm>
#include <cstring>

#include "crypto/QsCipher.h"
#include "crypto/QsCryptoBytes.h"
#include "rtl/Exceptions.h"

using QsCryptoBytes::SecureZero;
using QsCryptoBytes::Store64BE;

namespace {

constexpr Byte kApplicationData = 23;
constexpr Byte kChangeCipherSpec = 20;

// All ones when a < b, else zero (both below 2^31).
inline std::uint32_t MaskLess(std::uint32_t a, std::uint32_t b) {
  return 0u - static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) - b) >> 63);
}
// All ones when a == b, else zero.
inline std::uint32_t MaskEqual(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t d = a ^ b;
  return 0u - static_cast<std::uint32_t>((static_cast<std::uint64_t>(d) - 1) >> 63);
}
inline std::uint32_t Select(std::uint32_t mask, std::uint32_t a, std::uint32_t b) { return (mask & a) | (~mask & b); }

inline void Store16BE(Byte* p, int v) {
  p[0] = static_cast<Byte>(v >> 8);
  p[1] = static_cast<Byte>(v);
}

}  // namespace

TRecordProtection::TRecordProtection(bool writeSide, IQsRandom& random) : WriteSide(writeSide), Random(random) {}

TRecordProtection::~TRecordProtection() { Clear(); }

void TRecordProtection::Clear() {
  Cipher.reset();  // the cipher wipes its key schedule
  Mac.reset();
  SecureZero(IV.data(), IV.size());
  SecureZero(AAD.data(), AAD.size());
  SecureZero(MacValue.data(), MacValue.size());
  IV.clear();
  AAD.clear();
  MacValue.clear();
  Kind = rkNone;
  MacLength = 0;
  BlockSize = 1;
  Sequence = 0;
}

bool TRecordProtection::Install(TRecordVersion version, std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
                                std::unique_ptr<THashAlgorithm> mac) {
  if (!cipher) return false;
  TRecordCipherKind kind;
  switch (cipher->GetMode()) {
    case cmGCM:
      kind = cipher->ClassType() == &TCipher_Rijndael::ClassInfo ? rkGCM : rkChaCha;
      break;
    case cmCBC:
      kind = rkCBC;
      break;
    default:
      kind = rkStream;
      break;
  }
  const bool aead = kind == rkGCM || kind == rkChaCha;
  if (aead && (iv.size() < 4 || iv.size() > 12 || version == rvSsl3)) return false;
  if (!aead && (version == rvTls13 || !mac)) return false;

  Clear();
  Version = version;
  Kind = kind;
  Cipher = std::move(cipher);
  BlockSize = kind == rkCBC ? Cipher->GetBlockSize() : 1;
  if (aead) {
    // Fixed part from the key block; the rest is the random start of the
    // write nonce's counter, or zeros to be filled from each record.
    IV.assign(12, 0);
    std::memcpy(IV.data(), iv.data(), iv.size());
    if (WriteSide && iv.size() < 12) Random.Random(IV.data() + iv.size(), static_cast<int>(12 - iv.size()));
    AAD.assign(version == rvTls13 ? 5 : 13, 0);
  } else {
    Mac = std::move(mac);
    MacLength = Mac->GetHashSize();
    MacValue.assign(static_cast<std::size_t>(2 * MacLength), 0);
    // SHA-384 and SHA-512 work on 128-byte blocks with a 16-byte length.
    MacBlock = MacLength > 32 ? 128 : 64;
    MacLengthField = MacLength > 32 ? 16 : 8;
  }
  Sequence = 0;
  return true;
}

int TRecordProtection::ExplicitLength() const {
  if (Kind == rkCBC && Version >= rvTls11) return BlockSize;
  if (Kind == rkGCM && Version != rvTls13) return 8;
  return 0;
}

void TRecordProtection::SetExplicitNonce(std::uint64_t value) {
  if (Kind == rkGCM && Version != rvTls13 && IV.size() == 12) Store64BE(IV.data() + 4, value);
}

void TRecordProtection::AeadNonce(Byte* nonce) const {
  std::memcpy(nonce, IV.data(), 12);
  Byte seq[8];
  Store64BE(seq, Sequence);
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= seq[i];
}

void TRecordProtection::ComputeMac(Byte type, Byte major, Byte minor, const Byte* fragment, int length, Byte* out) {
  Byte head[13];
  Store64BE(head, Sequence);
  int headLength;
  head[8] = type;
  if (Version == rvSsl3) {
    Store16BE(head + 9, length);
    headLength = 11;
  } else {
    head[9] = major;
    head[10] = minor;
    Store16BE(head + 11, length);
    headLength = 13;
  }
  Mac->Initialize();
  Mac->Update(head, static_cast<std::size_t>(headLength));
  Mac->Update(fragment, static_cast<std::size_t>(length));
  Mac->TransformFinalBuffer(nullptr, 0);
  std::memcpy(out, Mac->HashValue.data(), static_cast<std::size_t>(MacLength));
  SecureZero(Mac->HashValue.data(), Mac->HashValue.size());
  Mac->Initialize();
}

// ---------------------------------------------------------------- sealing

int TRecordProtection::Seal(Byte* record, Byte type, Byte major, Byte minor, const Byte* data, int count) {
  Byte* body = record + 5;
  int length = 0;
  switch (Kind) {
    case rkNone:
      if (count) std::memcpy(body, data, static_cast<std::size_t>(count));
      length = count;
      break;
    case rkStream:
      if (count) std::memcpy(body, data, static_cast<std::size_t>(count));
      ComputeMac(type, major, minor, body, count, body + count);
      length = count + MacLength;
      Cipher->Encrypt(body, body, static_cast<std::size_t>(length));
      break;
    case rkCBC:
      length = SealCBC(body, type, major, minor, data, count);
      break;
    case rkGCM:
    case rkChaCha: {
      Byte nonce[12];
      int explicitLength = 0;
      if (Kind == rkGCM && Version != rvTls13) {
        // The explicit part is the counting half of the nonce base; it is
        // sent and then counted on (bytes 0 to 3 never change).
        std::memcpy(nonce, IV.data(), 12);
        std::memcpy(body, IV.data() + 4, 8);
        explicitLength = 8;
        for (int i = 11; i >= 4; --i)
          if (++IV[static_cast<std::size_t>(i)] != 0) break;
      } else {
        AeadNonce(nonce);
      }
      Byte* p = body + explicitLength;
      if (count) std::memcpy(p, data, static_cast<std::size_t>(count));
      int inner = count;
      if (Version == rvTls13) {
        p[inner++] = type;
        type = kApplicationData;
        AAD[0] = kApplicationData;
        AAD[1] = major;
        AAD[2] = minor;
        Store16BE(&AAD[3], inner + TagSize);
      } else {
        Store64BE(AAD.data(), Sequence);
        AAD[8] = type;
        AAD[9] = major;
        AAD[10] = minor;
        Store16BE(&AAD[11], inner);
      }
      Cipher->SetIV(TBytes(nonce, nonce + 12));
      Cipher->AAD = AAD;
      Cipher->Encrypt(p, p, static_cast<std::size_t>(inner));
      const TBytes tag = Cipher->GetTag();
      std::memcpy(p + inner, tag.data(), TagSize);
      length = explicitLength + inner + TagSize;
      break;
    }
  }
  record[0] = type;
  record[1] = major;
  record[2] = minor;
  Store16BE(record + 3, length);
  if (Kind != rkNone) ++Sequence;
  return 5 + length;
}

int TRecordProtection::SealCBC(Byte* body, Byte type, Byte major, Byte minor, const Byte* data, int count) {
  const int b = BlockSize;
  int explicitLength = 0;
  if (Version >= rvTls11) {
    // A fresh random IV per record, sent in clear in front of the data.
    TBytes iv(static_cast<std::size_t>(b));
    Random.Random(iv.data(), b);
    Cipher->SetIV(iv);
    std::memcpy(body, iv.data(), static_cast<std::size_t>(b));
    explicitLength = b;
  }
  Byte* p = body + explicitLength;
  if (count) std::memcpy(p, data, static_cast<std::size_t>(count));
  ComputeMac(type, major, minor, p, count, p + count);
  // The least padding that fills the last block.
  const int pad = (b - ((count + MacLength + 1) % b)) % b;
  Byte* padStart = p + count + MacLength;
  if (Version == rvSsl3) {
    if (pad) Random.Random(padStart, pad);
  } else {
    std::memset(padStart, pad, static_cast<std::size_t>(pad));
  }
  padStart[pad] = static_cast<Byte>(pad);
  const int encrypted = count + MacLength + pad + 1;
  Cipher->Encrypt(p, p, static_cast<std::size_t>(encrypted));
  return explicitLength + encrypted;
}

// ---------------------------------------------------------------- opening

TRecordFault TRecordProtection::Open(Byte* record, int bodyLength, int& fragmentOffset, int& fragmentLength, Byte& type) {
  type = record[0];
  Byte* body = record + 5;
  switch (Kind) {
    case rkNone:
      fragmentOffset = 5;
      fragmentLength = bodyLength;
      return rfNone;
    case rkStream: {
      // The body holds the fragment and the MAC; an empty fragment (a
      // record of the MAC alone) is a valid record.
      if (MacLength > bodyLength) return rfBadLength;
      Cipher->Decrypt(body, body, static_cast<std::size_t>(bodyLength));
      const int f = bodyLength - MacLength;
      Byte* computed = MacValue.data();
      ComputeMac(type, record[1], record[2], body, f, computed);
      const bool ok = QsCryptoBytes::ConstantTimeEqual(computed, body + f, static_cast<std::size_t>(MacLength));
      SecureZero(computed, static_cast<std::size_t>(MacLength));
      if (!ok) return rfBadMac;
      fragmentOffset = 5;
      fragmentLength = f;
      break;
    }
    case rkCBC: {
      if (MacLength >= bodyLength) return rfBadLength;
      const TRecordFault fault = OpenCBC(record, bodyLength, fragmentOffset, fragmentLength);
      if (fault != rfNone) return fault;
      break;
    }
    case rkGCM:
    case rkChaCha: {
      Byte nonce[12];
      Byte* p = body;
      int sealed = bodyLength - TagSize;  // encrypted bytes
      if (Version == rvTls13) {
        if (bodyLength < TagSize) return rfBadLength;
        AeadNonce(nonce);
        std::memcpy(AAD.data(), record, 5);
      } else {
        if (Kind == rkGCM) {
          if (bodyLength < 8 + TagSize) return rfBadLength;
          std::memcpy(IV.data() + 4, body, 8);
          std::memcpy(nonce, IV.data(), 12);
          p += 8;
          sealed -= 8;
        } else {
          if (bodyLength < TagSize) return rfBadLength;
          AeadNonce(nonce);
        }
        Store64BE(AAD.data(), Sequence);
        AAD[8] = type;
        AAD[9] = record[1];
        AAD[10] = record[2];
        Store16BE(&AAD[11], sealed);
      }
      Cipher->SetIV(TBytes(nonce, nonce + 12));
      Cipher->AAD = AAD;
      Cipher->SetTag(TBytes(p + sealed, p + sealed + TagSize));
      try {
        Cipher->Decrypt(p, p, static_cast<std::size_t>(sealed));
      } catch (const Exception&) {
        return rfBadMac;
      }
      fragmentOffset = static_cast<int>(p - record);
      fragmentLength = sealed;
      if (Version == rvTls13) {
        // Inner plaintext: content, the real type, then zero padding.
        int n = sealed;
        while (n > 0 && p[n - 1] == 0) --n;
        if (n == 0) return rfBadInner;
        type = p[n - 1];
        if (type == kChangeCipherSpec) return rfBadInner;
        fragmentLength = n - 1;
      }
      break;
    }
  }
  ++Sequence;
  return rfNone;
}

TRecordFault TRecordProtection::OpenCBC(Byte* record, int bodyLength, int& fragmentOffset, int& fragmentLength) {
  const int b = BlockSize;
  const int m = MacLength;
  if (bodyLength % b != 0) return rfBadLength;
  Byte* p = record + 5;
  int length = bodyLength;
  if (Version >= rvTls11) {
    // The first block is the record's IV.
    Cipher->SetIV(TBytes(p, p + b));
    p += b;
    length -= b;
  }
  // Room for at least the MAC and the padding-length byte: a public fact
  // of the record's length, so it may be answered at once.
  if (length < m + 1 || length < b) return rfBadLength;
  Cipher->Decrypt(p, p, static_cast<std::size_t>(length));

  // From here on the padding value is secret: no branch, index or loop
  // bound depends on it. good is all ones while the record is acceptable.
  const std::uint32_t pad = p[length - 1];
  std::uint32_t good = ~MaskLess(static_cast<std::uint32_t>(length), pad + static_cast<std::uint32_t>(m) + 1);
  if (Version != rvSsl3) {
    // Every padding byte must equal pad: check the 255 bytes in front of
    // the length byte (as many as the record has), counting only those
    // that lie inside the padding.
    const int window = std::min(256, length);
    std::uint32_t mismatch = 0;
    for (int k = 1; k < window; ++k) {
      const std::uint32_t inPad = MaskLess(static_cast<std::uint32_t>(k - 1), pad);
      mismatch |= inPad & (p[length - 1 - k] ^ pad);
    }
    good &= MaskEqual(mismatch, 0);
  }
  // A refused padding counts as none, so that the MAC work below is that
  // of a valid record; the answer stays "bad".
  const std::uint32_t effectivePad = Select(good, pad, 0);
  const int maxFragment = length - m - 1;
  const int f = maxFragment - static_cast<int>(effectivePad);

  // The received MAC lies at p[f .. f+m); take it with masks over every
  // place it could start.
  Byte* received = MacValue.data() + m;
  std::memset(received, 0, static_cast<std::size_t>(m));
  const int lowest = std::max(0, maxFragment - 255);
  for (int pos = lowest; pos < maxFragment + m; ++pos) {
    const Byte v = p[pos];
    for (int j = 0; j < m; ++j)
      received[j] |= static_cast<Byte>(v & MaskEqual(static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(f + j)));
  }

  Byte* computed = MacValue.data();
  ComputeMac(record[0], record[1], record[2], p, f, computed);
  // Top the hash work up to the block count of the longest fragment: the
  // compression calls of a MAC over L bytes after the key block.
  const auto blocks = [&](int l) { return (MacBlock + 13 + l + 1 + MacLengthField + MacBlock - 1) / MacBlock; };
  const int extra = blocks(maxFragment) - blocks(f);
  static const Byte zeros[128] = {};
  for (int i = 0; i < extra; ++i) Mac->Update(zeros, static_cast<std::size_t>(MacBlock));
  Mac->Initialize();

  std::uint32_t diff = 0;
  for (int j = 0; j < m; ++j) diff |= static_cast<std::uint32_t>(computed[j] ^ received[j]);
  good &= MaskEqual(diff, 0);
  SecureZero(MacValue.data(), MacValue.size());
  if (!good) return rfBadMac;
  fragmentOffset = static_cast<int>(p - record);
  fragmentLength = f;
  return rfNone;
}
