// The P-256 route of the big-number curve classes: recognising the curve
// by its parameters and moving numbers and points between TBigInteger
// values and the 32-octet interface of keys/curves/QsP256.
//
// Guarantees: secret scalars and results cross as fixed-length octets
// (QsECInternal::SecretScalarOctets, SecretResultPoint), and the octet
// copies of secret values made here are wiped; the results are those of
// the generic path (same points, same signatures).
#include <memory>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"
#include "keys/curves/QsP256.h"
#include "keys/curves/QsVaultECInternal.h"

namespace {

// The P-256 row's numbers, built once (thread-safe initialisation).
struct TP256Reference {
  std::unique_ptr<TBigInteger> P, A, B, N, Gx, Gy;
};

const TP256Reference& Reference() {
  static const TP256Reference ref = [] {
    const TNamedCurveParameters& row = CipherFactory::NamedCurveParameters(secp256r1);
    TP256Reference r;
    r.P = TBigInteger::CreateFromString(row.P, 16);
    r.A = TBigInteger::CreateFromString(row.A, 16);
    r.B = TBigInteger::CreateFromString(row.B, 16);
    r.N = TBigInteger::CreateFromString(row.N, 16);
    r.Gx = TBigInteger::CreateFromString(row.Gx, 16);
    r.Gy = TBigInteger::CreateFromString(row.Gy, 16);
    return r;
  }();
  return ref;
}

}  // namespace

bool TQsECCryptographyBI::IsP256() const {
  if (GenericOnly || IsBinaryField() || !P || !A || !B || !N || !G || !G->X || !G->Y) return false;
  const TP256Reference& ref = Reference();
  return P->Equals(ref.P.get()) && A->Equals(ref.A.get()) && B->Equals(ref.B.get()) && N->Equals(ref.N.get()) &&
         (!G->Z || G->Z->Equals(TBigInteger::CreateFromInt(1).get())) && G->X->Equals(ref.Gx.get()) &&
         G->Y->Equals(ref.Gy.get());
}

namespace QsECInternal {

std::unique_ptr<TQsECPointBI> MulPointP256(TQsECCryptographyBI& curve, const TQsECPointBI& point,
                                           const TBigInteger& k) {
  TBytes scalar = SecretScalarOctets(k, *curve.N, 32);
  TBytes x(32), y(32);
  const bool isG = point.X->Equals(curve.G->X.get()) && point.Y->Equals(curve.G->Y.get());
  bool finite;
  if (isG) {
    finite = QsP256::MulBase(scalar.data(), x.data(), y.data());
  } else {
    const TBytes px = point.X->GetBytesPadded(32), py = point.Y->GetBytesPadded(32);
    if (px.size() != 32 || py.size() != 32) QsUtils::RaiseError(seInvalidInputArgs);
    finite = QsP256::MulPoint(scalar.data(), px.data(), py.data(), x.data(), y.data());
  }
  Wipe(scalar);
  QsCryptoBytes::Declassify(&finite, sizeof finite);  // infinity is reported: public
  if (!finite) QsUtils::RaiseError(sePointInfinitive);
  auto result = SecretResultPoint(x, y);
  Wipe(x);
  Wipe(y);
  return result;
}

bool SignP256(const TBigInteger& e, const TBytes& d, const TBytes& k, std::unique_ptr<TBigInteger>& r,
              std::unique_ptr<TBigInteger>& s) {
  if (d.size() != 32 || k.size() != 32) QsUtils::RaiseError(seInvalidInputArgs);
  const TBytes eb = e.GetBytesPadded(32);
  TBytes rb(32), sb(32);
  bool ok = QsP256::SignCore(eb.data(), d.data(), k.data(), rb.data(), sb.data());
  // The signature and whether it came out (r and s not 0) are public.
  QsCryptoBytes::Declassify(&ok, sizeof ok);
  QsCryptoBytes::Declassify(rb.data(), rb.size());
  QsCryptoBytes::Declassify(sb.data(), sb.size());
  r = TBigInteger::CreateFromBytes(rb);
  s = TBigInteger::CreateFromBytes(sb);
  return ok;
}

bool VerifyP256(const TQsECPointBI& q, const TBigInteger& e, const TBigInteger& r, const TBigInteger& s) {
  if (!q.X || !q.Y || q.X->IsNegative() || q.Y->IsNegative() || q.X->BitCount() > 256 || q.Y->BitCount() > 256)
    return false;
  const TBytes eb = e.GetBytesPadded(32), rb = r.GetBytesPadded(32), sb = s.GetBytesPadded(32);
  const TBytes qx = q.X->GetBytesPadded(32), qy = q.Y->GetBytesPadded(32);
  if (!QsP256::OnCurve(qx.data(), qy.data())) return false;
  return QsP256::VerifyCore(eb.data(), rb.data(), sb.data(), qx.data(), qy.data());
}

}  // namespace QsECInternal
