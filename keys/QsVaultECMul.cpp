// Scalar multiplication of the big-number curves: the width-5 NAF for
// public scalars and the regular signed-window method for secret ones.
//
// Guarantees of MulPointRegular: the number of doublings and additions
// depends only on the bit length of N; the digits are computed from the
// scalar's bytes with arithmetic only; every table entry is read for every
// digit and combined under a mask; the choice between k and N - k (the
// recoding needs an odd scalar) and the matching final negation are masked
// byte copies. The field arithmetic underneath is TBigInteger's.
#include <algorithm>
#include <vector>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/QsVaultECInternal.h"

using BI = std::unique_ptr<TBigInteger>;

namespace QsECInternal {

void Wipe(TBytes& bytes) {
  volatile Byte* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

std::uint8_t MaskEqual(std::uint32_t a, std::uint32_t b) {
  std::uint32_t x = a ^ b;
  // x == 0 -> 1, else 0
  const std::uint32_t isZero = ((x | (0u - x)) >> 31) ^ 1u;
  return static_cast<std::uint8_t>(0u - isZero);
}

void MaskedCopy(TBytes& target, const TBytes& source, std::uint8_t mask) {
  for (std::size_t i = 0; i < target.size(); ++i)
    target[i] = static_cast<Byte>(target[i] ^ ((target[i] ^ source[i]) & mask));
}

namespace {

// The odd multiples point, 3 point, ..., 15 point, each affine.
std::vector<std::unique_ptr<TQsECPointBI>> OddMultiples(TQsECCryptographyBI& curve, const TQsECPointBI& point,
                                                        bool normalizeAll) {
  std::vector<std::unique_ptr<TQsECPointBI>> table;
  table.reserve(8);
  auto first = std::make_unique<TQsECPointBI>();
  TQsECCryptographyBI::CopyPoint(point, *first);
  table.push_back(std::move(first));
  TQsECPointBI d;
  curve.DoublePoint(point, d);
  for (int j = 1; j < 8; ++j) {
    auto next = std::make_unique<TQsECPointBI>();
    curve.AddPoints(d, *table.back(), *next);
    if (normalizeAll) curve.NormalizePoint(*next);
    table.push_back(std::move(next));
  }
  return table;
}

}  // namespace

std::unique_ptr<TQsECPointBI> MulPointWNAF(TQsECCryptographyBI& curve, const TQsECPointBI& point,
                                           const TBigInteger& k) {
  if (!point.Z || !point.Z->Equals(TBigInteger::CreateFromInt(1).get())) QsUtils::RaiseError(seInvalidInputArgs);
  const std::vector<int> digits = TQsECCryptographyBI::ComputeWNAF(k);
  std::unique_ptr<TQsECPointBI> h;
  if (!digits.empty()) {
    const auto table = OddMultiples(curve, point, curve.IsBinaryField());
    bool negated = false;
    for (int i = static_cast<int>(digits.size()) - 1; i >= 0; --i) {
      if (h) curve.DoublePoint(*h, *h);
      const int d = digits[i];
      if (d == 0) continue;
      if ((d < 0) != negated) {
        if (h) curve.NegatePoint(*h);
        negated = !negated;
      }
      const TQsECPointBI& entry = *table[((d < 0 ? -d : d) - 1) / 2];
      if (!h) {
        h = std::make_unique<TQsECPointBI>();
        TQsECCryptographyBI::CopyPoint(entry, *h);
      } else {
        curve.AddPoints(*h, entry, *h);
      }
    }
    if (h && negated) curve.NegatePoint(*h);
  }
  if (!h) {
    h = std::make_unique<TQsECPointBI>();
    h->X = TBigInteger::CreateFromInt(0);
    h->Y = TBigInteger::CreateFromInt(0);
    h->Z = TBigInteger::CreateFromInt(0);
  }
  return h;
}

std::unique_ptr<TQsECPointBI> MulAddPublic(TQsECCryptographyBI& curve, const TQsECPointBI& p, const TBigInteger& a,
                                           const TQsECPointBI& q, const TBigInteger& b) {
  if (!p.Z || !p.Z->Equals(TBigInteger::CreateFromInt(1).get()) || !q.Z ||
      !q.Z->Equals(TBigInteger::CreateFromInt(1).get()))
    QsUtils::RaiseError(seInvalidInputArgs);
  const std::vector<int> da = TQsECCryptographyBI::ComputeWNAF(a), db = TQsECCryptographyBI::ComputeWNAF(b);
  // Odd multiples of both points and of their negatives, all affine.
  auto tables = [&curve](const TQsECPointBI& point, bool used) {
    std::vector<std::unique_ptr<TQsECPointBI>> pos, neg;
    if (!used) return std::make_pair(std::move(pos), std::move(neg));
    pos = OddMultiples(curve, point, true);
    for (const auto& e : pos) {
      auto n = std::make_unique<TQsECPointBI>();
      TQsECCryptographyBI::CopyPoint(*e, *n);
      curve.NegatePoint(*n);
      neg.push_back(std::move(n));
    }
    return std::make_pair(std::move(pos), std::move(neg));
  };
  const auto ta = tables(p, !da.empty()), tb = tables(q, !db.empty());
  auto h = std::make_unique<TQsECPointBI>();
  TQsECCryptographyBI::SetInfinity(*h);
  h->X = TBigInteger::CreateFromInt(0);
  h->Y = TBigInteger::CreateFromInt(0);
  const int top = static_cast<int>(std::max(da.size(), db.size()));
  auto addDigit = [&](int d, const std::pair<std::vector<std::unique_ptr<TQsECPointBI>>,
                                             std::vector<std::unique_ptr<TQsECPointBI>>>& t) {
    if (d == 0) return;
    const auto& entry = d > 0 ? *t.first[(d - 1) / 2] : *t.second[(-d - 1) / 2];
    curve.AddPoints(*h, entry, *h);
  };
  for (int i = top - 1; i >= 0; --i) {
    if (!h->IsInfinity()) curve.DoublePoint(*h, *h);
    if (i < static_cast<int>(da.size())) addDigit(da[i], ta);
    if (i < static_cast<int>(db.size())) addDigit(db[i], tb);
  }
  return h;
}

namespace {

// An affine table entry as fixed-length octets, with the octets of its
// negative's Y.
struct TFixedEntry {
  TBytes X, Y, NegY;
};

TBytes NegatedY(const TQsECCryptographyBI& curve, const TQsECPointBI& p, int length) {
  if (curve.IsBinaryField()) return p.Y->BitXor(*p.X)->GetBytesPadded(length);
  if (p.Y->IsZero()) return p.Y->GetBytesPadded(length);
  return curve.P->Subtract(*p.Y)->GetBytesPadded(length);
}

}  // namespace

std::unique_ptr<TQsECPointBI> MulPointRegular(TQsECCryptographyBI& curve, const TQsECPointBI& point,
                                              const TBigInteger& k) {
  const TBigInteger& n = *curve.N;
  // Points of curves with a cofactor must lie in the subgroup of order N
  // (the recoding works modulo N).
  if (curve.IsBinaryField() && !(curve.G && point.IsEqual(curve.G.get()))) {
    if (!MulPointWNAF(curve, point, n)->IsInfinity()) QsUtils::RaiseError(seWrongECPointFormat);
  }
  BI kr = k.Modulo(n);
  if (kr->IsZero()) QsUtils::RaiseError(sePointInfinitive);

  const int qbits = n.BitCount();
  const int digitCount = (qbits + 3) / 4;  // an odd scalar below 2^(4 * digitCount)
  const int scalarBytes = (4 * digitCount + 7) / 8;
  TBytes scalar = kr->GetBytesPadded(scalarBytes);
  TBytes other = n.Subtract(*kr)->GetBytesPadded(scalarBytes);
  kr->SetZero();
  // The recoding needs an odd scalar: k itself, or N - k and a final negation.
  const std::uint8_t evenMask = static_cast<std::uint8_t>(0u - ((scalar.back() & 1u) ^ 1u));
  MaskedCopy(scalar, other, evenMask);
  Wipe(other);

  auto nibble = [&scalar, scalarBytes](int i) -> std::uint32_t {
    const Byte b = scalar[scalarBytes - 1 - i / 2];
    return (i & 1) ? (b >> 4) & 15u : b & 15u;
  };
  // Digits d_i, odd in -15..15, with scalar = sum d_i 16^i; the top one is
  // positive.
  std::vector<std::int32_t> digits(digitCount);
  for (int i = 0; i < digitCount - 1; ++i) {
    std::uint32_t v = nibble(i) | ((nibble(i + 1) & 1u) << 4);
    if (i > 0) v |= 1u;
    digits[i] = static_cast<std::int32_t>(v) - 16;
  }
  digits[digitCount - 1] = static_cast<std::int32_t>(nibble(digitCount - 1) | 1u);
  Wipe(scalar);

  const int fieldBytes = (curve.P->BitCount() + 7) / 8;
  const auto table = OddMultiples(curve, point, true);
  std::vector<TFixedEntry> fixed(8);
  for (int j = 0; j < 8; ++j) {
    fixed[j].X = table[j]->X->GetBytesPadded(fieldBytes);
    fixed[j].Y = table[j]->Y->GetBytesPadded(fieldBytes);
    fixed[j].NegY = NegatedY(curve, *table[j], fieldBytes);
  }
  TBytes sx(fieldBytes), sy(fieldBytes);
  auto select = [&](std::int32_t d) {
    const std::uint32_t sign = static_cast<std::uint32_t>(d) >> 31;
    const std::uint32_t absolute = (static_cast<std::uint32_t>(d) ^ (0u - sign)) + sign;
    const std::uint32_t index = absolute >> 1;
    std::fill(sx.begin(), sx.end(), 0);
    std::fill(sy.begin(), sy.end(), 0);
    for (int j = 0; j < 8; ++j) {
      const std::uint8_t m = MaskEqual(index, static_cast<std::uint32_t>(j));
      MaskedCopy(sx, fixed[j].X, m);
      MaskedCopy(sy, fixed[j].Y, m);
      MaskedCopy(sy, fixed[j].NegY, static_cast<std::uint8_t>(m & (0u - sign)));
    }
    auto p = std::make_unique<TQsECPointBI>();
    p->X = TBigInteger::CreateFromBytes(sx);
    p->Y = TBigInteger::CreateFromBytes(sy);
    p->Z = TBigInteger::CreateFromInt(1);
    return p;
  };

  std::unique_ptr<TQsECPointBI> h = select(digits[digitCount - 1]);
  for (int i = digitCount - 2; i >= 0; --i) {
    for (int j = 0; j < 4; ++j) curve.DoublePoint(*h, *h);
    const auto s = select(digits[i]);
    curve.AddPoints(*h, *s, *h);
  }
  std::fill(digits.begin(), digits.end(), 0);
  Wipe(sx);
  Wipe(sy);

  curve.NormalizePoint(*h);
  // The masked negation of the result for an even k.
  TBytes y = h->Y->GetBytesPadded(fieldBytes);
  const TBytes negY = NegatedY(curve, *h, fieldBytes);
  MaskedCopy(y, negY, evenMask);
  h->Y = TBigInteger::CreateFromBytes(y);
  return h;
}

}  // namespace QsECInternal
