// Key pairs and ECDSA of the big-number curves (SEC 1 section 4.1, with the
// hash truncated to the bit length of N as SEC 1 and FIPS 186 do).
//
// Guarantees:
// - Private values are uniform in [1, N-1]: random octets of N's length,
//   cut to N's bit length, drawn again until they fall in range (a source
//   that never lands in range raises "Internal Error" instead of hanging);
//   the range check is a mask and the value a number of N's fixed width
//   (TBigInteger::CreateFromBytesFixed).
// - Nonces are RFC 6979 deterministic nonces (HMAC-DRBG keyed with the
//   private value and the hash), so equal inputs give equal signatures and
//   no nonce is biased or repeated for different messages.
// - Signing keeps the private value and the nonce as octets of N's length
//   (range checks by masks, no number made of them) and uses the
//   constant-time fields (fixed-window, masked) for k * G and for
//   s = k^-1 (e + d r) mod N; verification
//   uses width-5 NAFs (public scalars) on the same fields. P-256 (IsP256) signs and
//   verifies on keys/curves/QsP256 instead: the same signatures, k^-1 and the
//   arithmetic modulo N in constant time.
// - Signatures are DER ECDSA-Sig-Value; VerifySign accepts only the DER
//   form (a BER variant, a negative or padded INTEGER, trailing octets all
//   give False) and answers False for r or s outside [1, N-1].
// - Intermediate private numbers and random octets are wiped.
#include <algorithm>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"
#include "crypto/QsRNG.h"
#include "keys/asn1/QsASN1.h"
#include "keys/curves/QsVaultECInternal.h"

using BI = std::unique_ptr<TBigInteger>;

namespace {

void FillRandom(IQsRandom* random, TBytes& buffer) {
  if (buffer.empty()) return;
  if (random)
    random->Random(buffer, 0, static_cast<int>(buffer.size()));
  else
    QsRNG::OSRandomBytes(buffer.data(), buffer.size());
}

// The leftmost bits octets of data as a number (RFC 6979 bits2int).
BI BitsToInt(const TBytes& data, int bits) {
  BI v = TBigInteger::CreateFromBytes(data);
  const int excess = 8 * static_cast<int>(data.size()) - bits;
  if (excess > 0) v = v->ShiftRight(excess);
  return v;
}

THashClass HashClassForLength(std::size_t length) {
  switch (length) {
    case 20:
      return &THash_SHA1::ClassInfo;
    case 28:
      return &THash_SHA2_224::ClassInfo;
    case 48:
      return &THash_SHA2_384::ClassInfo;
    case 64:
      return &THash_SHA2_512::ClassInfo;
    default:
      return &THash_SHA2_256::ClassInfo;
  }
}

TBytes Hmac(THashClass hash, const TBytes& key, const TBytes& data) {
  THMAC mac(hash, key);
  return mac.ComputeHash(data);
}

TBytes Concat(std::initializer_list<const TBytes*> parts) {
  TBytes out;
  for (const TBytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

// The RFC 6979 section 3.2 nonce as n.size() octets: x the private value
// and h1 the reduced hash (both as n.size() octets), qbits the bit length
// of n; the attempt-th (from 0) candidate in [1, n - 1]. Candidates are cut
// to qbits by a fixed shift of octets and checked by InRangeMask; only the
// verdict is public.
TBytes NonceOctets(const TBytes& x, const TBytes& h1, const TBytes& n, int qbits, THashClass hmacHash,
                   int attempt) {
  const std::size_t rlen = n.size();
  const int hlen = hmacHash->DigestSize();
  TBytes v(hlen, 0x01), k(hlen, 0x00);
  const TBytes zero{0x00}, one{0x01};
  TBytes input = Concat({&v, &zero, &x, &h1});
  k = Hmac(hmacHash, k, input);
  QsECInternal::Wipe(input);
  v = Hmac(hmacHash, k, v);
  input = Concat({&v, &one, &x, &h1});
  k = Hmac(hmacHash, k, input);
  QsECInternal::Wipe(input);
  v = Hmac(hmacHash, k, v);
  const int shift = 8 * static_cast<int>(rlen) - qbits;
  int round = 0;
  for (;;) {
    TBytes t;
    while (static_cast<int>(t.size()) * 8 < qbits) {
      v = Hmac(hmacHash, k, v);
      t.insert(t.end(), v.begin(), v.end());
    }
    // bits2int: the leftmost qbits bits of t.
    TBytes candidate(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(rlen));
    QsECInternal::Wipe(t);
    if (shift > 0)
      for (std::size_t i = rlen; i-- > 0;)
        candidate[i] = static_cast<Byte>((candidate[i] >> shift) | (i > 0 ? candidate[i - 1] << (8 - shift) : 0));
    std::uint32_t accept = QsECInternal::InRangeMask(candidate.data(), n);
    QsCryptoBytes::Declassify(&accept, sizeof accept);
    if (accept != 0 && round++ >= attempt) {
      QsECInternal::Wipe(k);
      QsECInternal::Wipe(v);
      return candidate;
    }
    QsECInternal::Wipe(candidate);
    k = Hmac(hmacHash, k, Concat({&v, &zero}));
    v = Hmac(hmacHash, k, v);
  }
}

}  // namespace

std::unique_ptr<TBigInteger> TQsECCryptographyBI::GeneratePrivateValue(IQsRandom* random) const {
  if (!N || N->IsNonPositive()) QsUtils::RaiseError(seECCryptographyNotInitialized);
  const int bits = N->BitCount();
  TBytes octets((bits + 7) / 8);
  const Byte topMask = static_cast<Byte>(0xFF >> (8 * octets.size() - bits));
  // Each draw falls in range with probability above 1/2; a source that
  // fails a thousand times in a row is broken, not unlucky.
  // The draws are checked by masks (only whether one is taken is public)
  // and the value taken keeps N's width: its leading zeros never show.
  const TBytes n = N->GetBytesPadded(static_cast<int>(octets.size()));
  for (int draw = 0; draw < 1000; ++draw) {
    FillRandom(random, octets);
    octets[0] &= topMask;
    std::uint32_t inRange = QsECInternal::InRangeMask(octets.data(), n);
    QsCryptoBytes::Declassify(&inRange, sizeof inRange);
    if (inRange != 0) {
      BI d = TBigInteger::CreateFromBytesFixed(octets);
      QsECInternal::Wipe(octets);
      return d;
    }
  }
  QsECInternal::Wipe(octets);
  throw EQsError("Internal Error");
}

void TQsECCryptographyBI::GenerateKeyPair(TQsECKeyRecord& record, IQsRandom* random) {
  if (!G || !N) QsUtils::RaiseError(seECCryptographyNotInitialized);
  BI d = GeneratePrivateValue(random);
  auto q = MulPoint(G.get(), d.get());
  const auto& point = static_cast<const TQsECPointBI&>(*q);
  // The public point is public, though made from the private value.
  for (const TBigInteger* c : {point.X.get(), point.Y.get()})
    QsCryptoBytes::Declassify(c->Words().data(), c->Words().size() * sizeof(std::uint32_t));
  if (!CheckPoint(point)) QsUtils::RaiseError(seWrongEllipticCurvesParameters);
  record.PrivateValue = std::move(d);
  record.PublicPoint = std::move(q);
}

std::unique_ptr<TBigInteger> TQsECCryptographyBI::HashToInteger(const TBytes& hash) const {
  if (!N) QsUtils::RaiseError(seECCryptographyNotInitialized);
  return BitsToInt(hash, N->BitCount());
}

std::unique_ptr<TBigInteger> TQsECCryptographyBI::DeterministicNonce(const TBigInteger& d, const TBytes& hash,
                                                                     THashClass hmacHash, int attempt) const {
  const int qbits = N->BitCount();
  const int rlen = (qbits + 7) / 8;
  TBytes x = d.GetBytesPadded(rlen);
  const TBytes h1 = BitsToInt(hash, qbits)->Modulo(*N)->GetBytesPadded(rlen);
  TBytes k = NonceOctets(x, h1, N->GetBytesPadded(rlen), qbits, hmacHash, attempt);
  QsECInternal::Wipe(x);
  BI nonce = TBigInteger::CreateFromBytes(k);
  QsECInternal::Wipe(k);
  return nonce;
}

TBytes TQsECCryptographyBI::SignHashWith(const TBytes& hash, const TBigInteger& d, THashClass hmacHash) {
  if (!G || !N) QsUtils::RaiseError(seECCryptographyNotInitialized);
  // d in [1, N-1], checked on its octets with the same work for every d;
  // only the verdict is public.
  const int qbits = N->BitCount();
  const int rlen = (qbits + 7) / 8;
  if (d.IsNegative()) QsUtils::RaiseError(seInvalidInputArgs);
  const TBytes n = N->GetBytesPadded(rlen);
  TBytes x = d.GetBytesPadded(rlen);
  std::uint32_t inRange = QsECInternal::InRangeMask(x.data(), n);
  QsCryptoBytes::Declassify(&inRange, sizeof inRange);
  if (inRange == 0) {
    QsECInternal::Wipe(x);
    QsUtils::RaiseError(seInvalidInputArgs);
  }
  BI e = HashToInteger(hash);
  BI r, s;
  // Private value and nonces stay fixed-length octets down to the cores. A
  // nonce that gives r = 0 or s = 0 is followed by the next one of the same
  // generator (RFC 6979 section 3.2 h.3).
  const bool p256 = IsP256();
  const TBytes h1 = e->Modulo(*N)->GetBytesPadded(rlen);
  for (int attempt = 0;; ++attempt) {
    TBytes k = NonceOctets(x, h1, n, qbits, hmacHash, attempt);
    const bool ok = p256 ? QsECInternal::SignP256(*e, x, k, r, s) : QsECInternal::SignGeneric(*this, *e, x, k, r, s);
    QsECInternal::Wipe(k);
    if (ok) break;
  }
  QsECInternal::Wipe(x);
  TQsASN1Compiler asn;
  if (!asn.Parse(asn1_EC_SIGN_DESC)) QsUtils::RaiseError(seWrongDataFormat);
  asn.GetLexem("R")->SetAsBigInteger(r->GetBytes());
  asn.GetLexem("S")->SetAsBigInteger(s->GetBytes());
  return asn.Build();
}

TBytes TQsECCryptographyBI::SignHash(const TBytes& hash, const TQsPersistent* privateValue,
                                     const TQsCustomECPoint* /*publicPoint*/) {
  const auto* d = dynamic_cast<const TBigInteger*>(privateValue);
  if (!d) QsUtils::RaiseError(seInvalidInputArgs);
  return SignHashWith(hash, *d, HashClassForLength(hash.size()));
}

bool TQsECCryptographyBI::VerifySign(const TBytes& hash, const TBytes& signature,
                                     const TQsCustomECPoint* publicPoint) {
  const auto* q = dynamic_cast<const TQsECPointBI*>(publicPoint);
  if (!q) QsUtils::RaiseError(seInvalidInputArgs);
  if (!G || !N) QsUtils::RaiseError(seECCryptographyNotInitialized);
  TQsASN1Compiler asn;
  if (!asn.ParseBytes(asn1_EC_SIGN_DESC, signature)) QsUtils::RaiseError(seWrongDataFormat);
  TQsLexemInfo* rl = asn.GetLexem("R");
  TQsLexemInfo* sl = asn.GetLexem("S");
  if (!rl || !sl) QsUtils::RaiseError(seWrongDataFormat);
  BI r = TBigInteger::CreateFromBytes(rl->GetAsBigInteger());
  BI s = TBigInteger::CreateFromBytes(sl->GetAsBigInteger());
  // Only the DER form: the signature must be exactly the encoding of r and s.
  {
    TQsASN1Compiler der;
    der.Parse(asn1_EC_SIGN_DESC);
    der.GetLexem("R")->SetAsBigInteger(r->GetBytes());
    der.GetLexem("S")->SetAsBigInteger(s->GetBytes());
    if (der.Build() != signature) return false;
  }
  if (r->IsZero() || s->IsZero() || r->GreaterOrEqual(*N) || s->GreaterOrEqual(*N)) return false;
  if (!q->Z || q->Z->IsZero()) return false;
  // P-256 checks the point on its own field (the big numbers' check costs
  // more than a tenth of a verification).
  if (IsP256() && q->Z->Equals(TBigInteger::CreateFromInt(1).get()))
    return QsECInternal::VerifyP256(*q, *HashToInteger(hash), *r, *s);
  if (!CheckPoint(*q)) return false;
  BI e = HashToInteger(hash)->Modulo(*N);
  BI w = s->ModInverse(*N);
  BI u1 = TBigInteger::ModMultiply(*e, *w, *N);
  BI u2 = TBigInteger::ModMultiply(*r, *w, *N);
  // u1 G + u2 Q with shared doublings (u2 is never 0: r and w are units).
  if (q->Z->Equals(TBigInteger::CreateFromInt(1).get())) {
    const BI x = QsECInternal::MulAddX(*this, *G, *u1, *q, *u2);
    return x && x->Modulo(*N)->Equals(r.get());
  }
  auto sumPtr = QsECInternal::MulAddPublic(*this, *G, *u1, *q, *u2);
  TQsECPointBI& sum = *sumPtr;
  if (sum.IsInfinity()) return false;
  NormalizePoint(sum);
  return sum.X->Modulo(*N)->Equals(r.get());
}
