// Scalar multiplication of the big-number curves: the width-5 NAF for
// public scalars and the regular signed-window method for secret ones.
//
// Guarantees of MulPointRegular, SignValue and SignGeneric: the secret
// scalar, private value and nonce only ever meet fixed-length octets, mask
// checks and the fixed-width constant-time fields of QsECFieldCurve (masked
// digit recoding, masked table scans, masked doubling/infinity cases,
// constant-time inversion); the big numbers handle only public values (the
// point, the curve, a scalar that is no private value) and, at a fixed
// width, the secret result.
// SignGeneric takes the private value and the nonce as fixed-length octets
// and never makes them numbers.
#include <algorithm>
#include <vector>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"
#include "keys/curves/QsVaultECInternal.h"

using BI = std::unique_ptr<TBigInteger>;

namespace QsECInternal {

void Wipe(TBytes& bytes) { QsCryptoBytes::SecureZero(bytes.data(), bytes.size()); }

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

std::uint32_t InRangeMask(const Byte* a, const TBytes& n) {
  std::uint32_t borrow = 0, any = 0;
  for (std::size_t i = n.size(); i-- > 0;) {
    const std::uint32_t d = static_cast<std::uint32_t>(a[i]) - n[i] - borrow;
    borrow = d >> 31;  // d is in [-256, 255]
    any |= a[i];
  }
  return 0u - (borrow & ((0u - any) >> 31));
}

TBytes SecretScalarOctets(const TBigInteger& k, const TBigInteger& n, int length) {
  // The number's word count is public (the key's size); its words are not.
  const int words = (length + 3) / 4;
  if (k.UsedLength() <= words) {
    TBytes wide = k.GetBytesPadded(4 * words);
    std::uint32_t inRange = InRangeMask(wide.data(), n.GetBytesPadded(4 * words));
    QsCryptoBytes::Declassify(&inRange, sizeof inRange);
    if (inRange != 0) {
      TBytes octets(wide.end() - length, wide.end());
      Wipe(wide);
      return octets;
    }
    Wipe(wide);
  }
  BI kr = k.Modulo(n);
  if (kr->IsZero()) QsUtils::RaiseError(sePointInfinitive);
  TBytes octets = kr->GetBytesPadded(length);
  kr->SetZero();
  return octets;
}

std::unique_ptr<TQsECPointBI> SecretResultPoint(const TBytes& x, const TBytes& y) {
  auto p = std::make_unique<TQsECPointBI>();
  p->X = TBigInteger::CreateFromBytesFixed(x);
  p->Y = TBigInteger::CreateFromBytesFixed(y);
  p->Z = TBigInteger::CreateFromInt(1);
  return p;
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

bool IsAffine(const TQsECPointBI& p) { return p.Z && p.Z->Equals(TBigInteger::CreateFromInt(1).get()); }

// The octets of an affine point's coordinates; false when one is absent,
// negative or longer than fieldBytes.
bool Coordinates(const TQsECPointBI& p, int fieldBytes, TBytes& x, TBytes& y) {
  if (!p.X || !p.Y || p.X->IsNegative() || p.Y->IsNegative() || p.X->BitCount() > 8 * fieldBytes ||
      p.Y->BitCount() > 8 * fieldBytes)
    return false;
  x = p.X->GetBytesPadded(fieldBytes);
  y = p.Y->GetBytesPadded(fieldBytes);
  return true;
}

}  // namespace

std::unique_ptr<TQsECFieldCurve> FieldCurve(const TQsECCryptographyBI& curve) {
  if (!curve.P || !curve.A || !curve.B || !curve.N || curve.N->IsNonPositive())
    QsUtils::RaiseError(seECCryptographyNotInitialized);
  const TBytes n = curve.N->GetBytes();
  if (curve.IsBinaryField())
    return TQsECFieldCurve::CreateBinary(curve.P->GetBytes(), curve.A->GetBytes(), curve.B->GetBytes(), n);
  return TQsECFieldCurve::CreatePrime(curve.P->GetBytes(), curve.A->Modulo(*curve.P)->GetBytes(),
                                      curve.B->Modulo(*curve.P)->GetBytes(), n);
}

std::unique_ptr<TQsECPointBI> MulPointRegular(TQsECCryptographyBI& curve, const TQsECPointBI& point,
                                              const TBigInteger& k) {
  const TBigInteger& n = *curve.N;
  // Points of curves with a cofactor must lie in the subgroup of order N
  // (the recoding works modulo N).
  // The point is public: bring it to affine form with the big numbers.
  TQsECPointBI affine;
  TQsECCryptographyBI::CopyPoint(point, affine);
  if (!IsAffine(affine)) curve.NormalizePoint(affine);

  const auto field = FieldCurve(curve);
  const int fieldBytes = field->FieldBytes();
  TBytes px, py;
  if (!Coordinates(affine, fieldBytes, px, py)) QsUtils::RaiseError(seWrongECPointFormat);
  if (curve.IsBinaryField() && !(curve.G && point.IsEqual(curve.G.get()))) {
    TBytes x(fieldBytes), y(fieldBytes);
    if (field->MulAddPublic(TQsECCryptographyBI::ComputeWNAF(n), px.data(), py.data(), {}, px.data(), py.data(),
                            x.data(), y.data()) != 0)
      QsUtils::RaiseError(seWrongECPointFormat);
  }

  if (k.IsNegative()) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes scalar = SecretScalarOctets(k, n, field->ScalarBytes());
  TBytes x(fieldBytes), y(fieldBytes);
  bool finite = field->MulPoint(scalar.data(), px.data(), py.data(), x.data(), y.data());
  Wipe(scalar);
  // Infinity (a point not of order N) is reported: public.
  QsCryptoBytes::Declassify(&finite, sizeof finite);
  if (!finite) QsUtils::RaiseError(sePointInfinitive);
  auto result = SecretResultPoint(x, y);
  Wipe(x);
  Wipe(y);
  return result;
}

std::unique_ptr<TBigInteger> MulAddX(const TQsECCryptographyBI& curve, const TQsECPointBI& p, const TBigInteger& a,
                                     const TQsECPointBI& q, const TBigInteger& b) {
  if (!IsAffine(p) || !IsAffine(q)) QsUtils::RaiseError(seInvalidInputArgs);
  const auto field = FieldCurve(curve);
  const int fieldBytes = field->FieldBytes();
  TBytes px, py, qx, qy;
  if (!Coordinates(p, fieldBytes, px, py) || !Coordinates(q, fieldBytes, qx, qy))
    QsUtils::RaiseError(seInvalidInputArgs);
  TBytes x(fieldBytes), y(fieldBytes);
  if (field->MulAddPublic(TQsECCryptographyBI::ComputeWNAF(a), px.data(), py.data(),
                           TQsECCryptographyBI::ComputeWNAF(b), qx.data(), qy.data(), x.data(), y.data()) != 1)
    return nullptr;
  return TBigInteger::CreateFromBytes(x);
}

std::unique_ptr<TBigInteger> SignValue(const TQsECCryptographyBI& curve, const TBigInteger& e, const TBigInteger& d,
                                       const TBigInteger& k, const TBigInteger& r) {
  const TQsECFieldFp order(curve.N->GetBytes());
  const int length = order.Bytes();
  const TBytes eb = e.Modulo(*curve.N)->GetBytesPadded(length), rb = r.GetBytesPadded(length);
  TBytes db = d.GetBytesPadded(length), kb = k.GetBytesPadded(length), s(length);
  const bool nonzero = QsECFieldSign(order, eb.data(), db.data(), kb.data(), rb.data(), s.data());
  Wipe(db);
  Wipe(kb);
  if (!nonzero) return nullptr;
  return TBigInteger::CreateFromBytes(s);
}

bool SignGeneric(TQsECCryptographyBI& curve, const TBigInteger& e, const TBytes& d, const TBytes& k,
                 std::unique_ptr<TBigInteger>& r, std::unique_ptr<TBigInteger>& s) {
  if (!curve.G || !curve.N) QsUtils::RaiseError(seECCryptographyNotInitialized);
  const auto field = FieldCurve(curve);
  const int fieldBytes = field->FieldBytes();
  const TQsECFieldFp order(curve.N->GetBytes());
  const auto length = static_cast<std::size_t>(order.Bytes());
  if (d.size() != length || k.size() != length || field->ScalarBytes() != order.Bytes())
    QsUtils::RaiseError(seInvalidInputArgs);
  TQsECPointBI g;
  TQsECCryptographyBI::CopyPoint(*curve.G, g);
  if (!IsAffine(g)) curve.NormalizePoint(g);
  TBytes gx, gy;
  if (!Coordinates(g, fieldBytes, gx, gy)) QsUtils::RaiseError(seWrongECPointFormat);
  TBytes x(static_cast<std::size_t>(fieldBytes)), y(static_cast<std::size_t>(fieldBytes));
  bool finite = field->MulPoint(k.data(), gx.data(), gy.data(), x.data(), y.data());
  Wipe(y);
  // The x of k G follows from r (up to a multiple of N) and every verifier
  // computes it: public, like whether k G is finite.
  QsCryptoBytes::Declassify(&finite, sizeof finite);
  QsCryptoBytes::Declassify(x.data(), x.size());
  if (!finite) QsUtils::RaiseError(sePointInfinitive);  // G not of order N
  std::unique_ptr<TBigInteger> rv = TBigInteger::CreateFromBytes(x)->Modulo(*curve.N);
  if (rv->IsZero()) return false;
  const TBytes eb = e.Modulo(*curve.N)->GetBytesPadded(order.Bytes()), rb = rv->GetBytesPadded(order.Bytes());
  TBytes sb(length);
  bool nonzero = QsECFieldSign(order, eb.data(), d.data(), k.data(), rb.data(), sb.data());
  QsCryptoBytes::Declassify(&nonzero, sizeof nonzero);
  QsCryptoBytes::Declassify(sb.data(), sb.size());
  if (!nonzero) return false;
  r = std::move(rv);
  s = TBigInteger::CreateFromBytes(sb);
  return true;
}

}  // namespace QsECInternal
