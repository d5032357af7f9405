// EC key classes, common part: points, the 32-octet private value, the
// curve base classes, construction from the named-curve table, parameter
// copying and comparison, the uncompressed point encoding, the width-5 NAF
// and both scalar multiplications of the big-number curves.
//
// Guarantees: MulPoint never branches on, nor selects table entries by, the
// bits of its scalar (fixed digit count, masked table scan, masked final
// negation); DecodePoint refuses every encoding but 00 and the uncompressed
// form of a point on the curve with coordinates below the field size.
#include "keys/curves/QsVaultEC.h"

#include <algorithm>
#include <cstring>

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "keys/curves/QsVaultECInternal.h"
#include "rtl/HexText.h"

using BI = std::unique_ptr<TBigInteger>;

// ======================================================================
// Points and private values
// ======================================================================

const TQsECPointClassInfo TQsECPointBI::ClassInfo = {"TQsECPointBI",
                                                     []() -> std::unique_ptr<TQsCustomECPoint> {
                                                       return std::make_unique<TQsECPointBI>();
                                                     }};

const TQsECPointClassInfo TQsECPointX25519::ClassInfo = {"TQsECPointX25519",
                                                         []() -> std::unique_ptr<TQsCustomECPoint> {
                                                           return std::make_unique<TQsECPointX25519>();
                                                         }};

// The lambda captures nothing, so it converts to the plain function pointer Create. Code that only
// has a curve's GetPrivateKeyClass can build an empty value through it without naming the type.
const TQsECPrivateValueClassInfo T32BytesField::ClassInfo = {
    "T32BytesField", []() -> std::unique_ptr<TQsPersistent> { return std::make_unique<T32BytesField>(); }};

const TQsECPrivateValueClassInfo BigIntegerPrivateValueClass = {
    "TBigInteger", []() -> std::unique_ptr<TQsPersistent> { return TBigInteger::Create(); }};

namespace {

// Deep copy that keeps an absent number absent, so a copied object owns its own numbers and shares
// none with its source.
BI CopyOf(const BI& v) { return v ? TBigInteger::CreateCopy(*v) : nullptr; }

// Two absent numbers count as the same and one absent number differs from any present one, so
// Equals only runs when both exist.
bool SameNumber(const BI& a, const BI& b) {
  if (!a || !b) return !a && !b;
  return a->Equals(b.get());
}

}  // namespace

void TQsECPointBI::Assign(const TQsPersistent* source) {
  if (!source) return;
  const auto* p = dynamic_cast<const TQsECPointBI*>(source);
  // The lines below use p unchecked and so rely on RaiseAssignError not returning.
  if (!p) RaiseAssignError(source, this);
  if (p == this) return;
  X = CopyOf(p->X);
  Y = CopyOf(p->Y);
  Z = CopyOf(p->Z);
}

std::unique_ptr<TQsPersistent> TQsECPointBI::Clone() const {
  auto p = std::make_unique<TQsECPointBI>();
  p->Assign(this);
  return p;
}

// Compares representations, not curve points. In Jacobian form (x, y, 1) and (4x, 8y, 2) are the
// same point but compare unequal, so normalize both sides first when the point itself matters.
bool TQsECPointBI::IsEqual(const TQsCustomECPoint* other) const {
  const auto* p = dynamic_cast<const TQsECPointBI*>(other);
  if (!p) return false;
  if (X && !X->Equals(p->X.get())) return false;
  if (Y && !Y->Equals(p->Y.get())) return false;
  if (Z && !Z->Equals(p->Z.get())) return false;
  return true;
}

// An absent Z does not count as infinity here, whereas AddInfinityOperand treats it as infinity.
bool TQsECPointBI::IsInfinity() const { return Z && Z->IsZero(); }

// Does not test that the point is on a curve; CheckPoint does that. The caller keeps ownership of
// x and y.
std::unique_ptr<TQsECPointBI> TQsECPointBI::CreateAffine(const TBigInteger& x, const TBigInteger& y) {
  auto p = std::make_unique<TQsECPointBI>();
  p->X = TBigInteger::CreateCopy(x);
  p->Y = TBigInteger::CreateCopy(y);
  p->Z = TBigInteger::CreateFromInt(1);
  return p;
}

TQsECPointX25519::TQsECPointX25519() : Data(32, 0) {}

TQsECPointX25519::TQsECPointX25519(const TBytes& data) : Data(32, 0) {
  // Short input leaves the zeros in place and raises nothing, so a caller that must tell the two
  // apart has to check the length itself. Data keeps its 32 octets either way.
  if (data.size() >= 32) std::copy(data.begin(), data.begin() + 32, Data.begin());
}

void TQsECPointX25519::Assign(const TQsPersistent* source) {
  if (!source) return;
  const auto* p = dynamic_cast<const TQsECPointX25519*>(source);
  if (!p) RaiseAssignError(source, this);
  Data = p->Data;
}

std::unique_ptr<TQsPersistent> TQsECPointX25519::Clone() const { return std::make_unique<TQsECPointX25519>(Data); }

bool TQsECPointX25519::IsEqual(const TQsCustomECPoint* other) const {
  const auto* p = dynamic_cast<const TQsECPointX25519*>(other);
  return p && p->Data == Data;
}

T32BytesField::T32BytesField() : Data(32, 0) {}

// Clears only this object's buffer. Arrays handed out by GetBytes, or given to CreateFromBytes,
// are separate copies that their holders must clear.
T32BytesField::~T32BytesField() { QsECInternal::Wipe(Data); }

std::unique_ptr<T32BytesField> T32BytesField::CreateFromBytes(const TBytes& data) {
  auto f = std::make_unique<T32BytesField>();
  if (data.size() >= 32) std::copy(data.begin(), data.begin() + 32, f->Data.begin());
  return f;
}

void T32BytesField::Assign(const TQsPersistent* source) {
  const auto* p = dynamic_cast<const T32BytesField*>(source);
  if (!p) RaiseAssignError(source, this);
  Data = p->Data;
}

std::unique_ptr<TQsPersistent> T32BytesField::Clone() const { return CreateFromBytes(Data); }

bool T32BytesField::IsEqual(const TQsPersistent* other) const {
  const auto* p = dynamic_cast<const T32BytesField*>(other);
  if (!p) return false;
  Byte diff = 0;
  // Collects the differing bits of the 32 pairs, so the loop runs to its end wherever the first
  // difference lies. For example 0x12 against 0x10 leaves 0x02 in diff, and no later pair can
  // clear it.
  for (int i = 0; i < 32; ++i) diff |= static_cast<Byte>(Data[i] ^ p->Data[i]);
  return diff == 0;
}

// ======================================================================
// TQsCustomECCryptography
// ======================================================================

void TQsCustomECCryptography::AssignParams(const TQsCustomECCryptography* source) {
  if (!source) return;
  // Descriptors are compared by address, so the class must match exactly. The override in
  // TQsECCryptographyBI relies on this test for its static_cast.
  if (source->ClassType() != ClassType()) TQsPersistent::RaiseAssignError(source, this);
  NamedCurve = source->NamedCurve;
  Size = source->Size;
}

bool TQsCustomECCryptography::IsEqualParams(const TQsCustomECCryptography* other) const {
  // NamedCurve is left out on purpose of the comparison: a curve read from explicit parameters can
  // equal the named one.
  return other && other->ClassType() == ClassType() && other->Size == Size;
}

// Goes through hexadecimal text. With Size 4, the value 0x123 gives "123", then "0123", then the
// octets 01 23, and finally 00 00 01 23. Negative values are refused because their sign has no
// octet form.
void TQsCustomECCryptography::IntegerToOctets(const TBigInteger& value, TBytes& octets) const {
  std::string hex = value.ToStringRadix(16);
  if (!hex.empty() && hex[0] == '-') QsUtils::RaiseError(seInvalidInputArgs);
  // DecodePairs takes two digits per octet, so an odd count needs a leading zero; without it the
  // digits would pair from the wrong end.
  if (hex.size() % 2) hex.insert(hex.begin(), '0');
  TBytes out(hex.size() / 2);
  HexText::DecodePairs(hex.data(), out.size(), out.data());
  if (static_cast<int>(out.size()) < Size) out.insert(out.begin(), Size - out.size(), 0);
  octets = std::move(out);
}

TQsECCryptographyClass TQsCustomECCryptography::ClassForCurve(TQsECName curve) {
  switch (CipherFactory::NamedCurveParameters(curve).Kind) {
    case eckPrime:
      return &TQsECCryptographyFp::ClassInfo;
    case eckBinary:
      return &TQsECCryptographyF2m::ClassInfo;
    case eckX25519:
      return &TQsECCryptographyX25519::ClassInfo;
  }
  // Reached only when the row's Kind is none of the three cases above.
  QsUtils::RaiseError(seUnknownEllipticCurveId);
}

std::unique_ptr<TQsCustomECCryptography> TQsCustomECCryptography::CreateNamed(TQsECName curve) {
  return ClassForCurve(curve)->CreateWithParams(CipherFactory::NamedCurveParameters(curve));
}

// ======================================================================
// TQsECCryptographyBI: parameters
// ======================================================================

void TQsECCryptographyBI::LoadRow(const TNamedCurveParameters& row) {
  NamedCurve = true;
  Size = row.Size;
  P = TBigInteger::CreateFromString(row.P, 16);
  A = TBigInteger::CreateFromString(row.A, 16);
  B = TBigInteger::CreateFromString(row.B, 16);
  N = TBigInteger::CreateFromString(row.N, 16);
  G = TQsECPointBI::CreateAffine(*TBigInteger::CreateFromString(row.Gx, 16),
                                 *TBigInteger::CreateFromString(row.Gy, 16));
  // The row supplies neither value here, so leftovers from earlier parameters are cleared.
  Seed.clear();
  Cofactor = 0;
  // Must come last, since it prepares the curve from the numbers loaded above.
  CheckParams();
}

int TQsECCryptographyBI::GetBitCount() const {
  if (!P) QsUtils::RaiseError(seECCryptographyNotInitialized);
  return P->BitCount();
}

void TQsECCryptographyBI::AssignParams(const TQsCustomECCryptography* source) {
  if (!source) return;
  TQsCustomECCryptography::AssignParams(source);
  const auto* s = static_cast<const TQsECCryptographyBI*>(source);
  // Without this test, assigning a curve to itself would lose G: the reset below would destroy the
  // point that is copied next.
  if (s == this) return;
  P = CopyOf(s->P);
  A = CopyOf(s->A);
  B = CopyOf(s->B);
  N = CopyOf(s->N);
  G.reset();
  if (s->G) {
    G = std::make_unique<TQsECPointBI>();
    G->Assign(s->G.get());
  }
  Seed = s->Seed;
  Cofactor = s->Cofactor;
  // Values derived from the parameters, such as AIsMinus3 and AKind, are not copied but set again
  // here. By this time the old parameters are already replaced, so an error raised here does not
  // bring them back.
  CheckParams();
}

// Seed and Cofactor do not take part. The static_cast is sound because the base test has already
// established the same class.
bool TQsECCryptographyBI::IsEqualParams(const TQsCustomECCryptography* other) const {
  if (!TQsCustomECCryptography::IsEqualParams(other)) return false;
  const auto* o = static_cast<const TQsECCryptographyBI*>(other);
  if (!SameNumber(P, o->P) || !SameNumber(A, o->A) || !SameNumber(B, o->B) || !SameNumber(N, o->N)) return false;
  if (!G || !o->G) return !G && !o->G;
  return G->IsEqual(o->G.get());
}

// X and Y keep their old values, so code that reads a point must look at Z first.
void TQsECCryptographyBI::SetInfinity(TQsECPointBI& point) {
  if (point.Z)
    point.Z->SetZero();
  else
    point.Z = TBigInteger::CreateFromInt(0);
}

void TQsECCryptographyBI::CopyPoint(const TQsECPointBI& source, TQsECPointBI& target) {
  if (&source == &target) return;
  target.X = CopyOf(source.X);
  target.Y = CopyOf(source.Y);
  target.Z = CopyOf(source.Z);
}

bool TQsECCryptographyBI::AddInfinityOperand(const TQsECPointBI& p1, const TQsECPointBI& p2, TQsECPointBI& r) {
  // When both operands are infinity this branch copies p2, which is again infinity. Overwriting r
  // is fine even if it is p1 or p2, as neither operand is read after the copy.
  if (!p1.Z || p1.Z->IsZero()) {
    CopyPoint(p2, r);
    return true;
  }
  if (!p2.Z || p2.Z->IsZero()) {
    CopyPoint(p1, r);
    return true;
  }
  return false;
}

// ======================================================================
// Point encoding
// ======================================================================

TBytes TQsECCryptographyBI::EncodePoint(const TQsCustomECPoint* point) {
  const auto* p = dynamic_cast<const TQsECPointBI*>(point);
  if (!p || !p->X || !p->Y || !p->Z) QsUtils::RaiseError(seInvalidInputArgs);
  if (p->Z->IsZero()) return TBytes{0};
  TBytes out;
  out.reserve(2 * Size + 1);
  out.push_back(4);
  const TBytes x = p->X->GetBytesPadded(Size), y = p->Y->GetBytesPadded(Size);
  // A coordinate too large for Size octets would shift the boundary between X and Y, so the exact
  // length is required.
  if (static_cast<int>(x.size()) != Size || static_cast<int>(y.size()) != Size)
    QsUtils::RaiseError(seInvalidInputArgs);
  out.insert(out.end(), x.begin(), x.end());
  out.insert(out.end(), y.begin(), y.end());
  return out;
}

std::unique_ptr<TQsCustomECPoint> TQsECCryptographyBI::DecodePoint(const TBytes& data, int offset, int length) {
  if (!P || !A || !B) QsUtils::RaiseError(seECCryptographyNotInitialized);
  // The order matters: once offset is known to lie within data, the subtraction cannot wrap, and
  // no sum of offset and length is formed that could overflow.
  if (offset < 0 || length < 1 || static_cast<std::size_t>(offset) > data.size() ||
      static_cast<std::size_t>(length) > data.size() - offset)
    QsUtils::RaiseError(seWrongECPointFormat);
  auto point = std::make_unique<TQsECPointBI>();
  if (length == 1 && data[offset] == 0) {
    point->X = TBigInteger::CreateFromInt(0);
    point->Y = TBigInteger::CreateFromInt(0);
    point->Z = TBigInteger::CreateFromInt(0);
    return point;
  }
  // The test of Size matters for a curve whose size is not set: with Size 0 the single octet 04
  // would otherwise have the expected length of 1.
  if (Size < 1 || length != 2 * Size + 1 || data[offset] != 4) QsUtils::RaiseError(seWrongECPointFormat);
  point->X = TBigInteger::CreateFromBytesRange(data, offset + 1, Size);
  point->Y = TBigInteger::CreateFromBytesRange(data, offset + 1 + Size, Size);
  // X = Y = 0 is marked as infinity, but CheckPoint ignores Z, so this input still has to satisfy
  // the curve equation, which (0, 0) does only if B is zero in the field.
  point->Z = TBigInteger::CreateFromInt(point->X->IsZero() && point->Y->IsZero() ? 0 : 1);
  // Coordinates are field elements: below P on prime curves, of lower
  // degree than P on binary curves.
  const bool inField = IsBinaryField() ? point->X->BitCount() < P->BitCount() && point->Y->BitCount() < P->BitCount()
                                       : point->X->LessThan(*P) && point->Y->LessThan(*P);
  // The range test is needed besides the equation: x and x + P are the same field element, so
  // without it one point could have several encodings.
  if (!inField || !CheckPoint(*point)) QsUtils::RaiseError(seWrongECPointFormat);
  return point;
}

// ======================================================================
// Width-5 NAF and the variable-time multiplication (public scalars)
// ======================================================================

std::vector<int> TQsECCryptographyBI::ComputeWNAF(const TBigInteger& k) {
  if (k.IsNegative()) QsUtils::RaiseError(sewNAFError);
  const int bits = k.BitCount();
  // A carry can make the recoding one digit longer than k: 55 has 6 bits but 7 digits.
  std::vector<int> digits(bits + 1, 0);
  auto bit = [&k](int i) { return k.TestBit(i) ? 1 : 0; };
  int w = 0;
  for (int j = 0; j < 5; ++j) w |= bit(j) << j;
  int i = 0;
  for (;;) {
    // True while k still has bits above the window.
    const bool more = i + 5 < bits;
    if (w == 0 && !more) {
      digits.resize(i);
      return digits;
    }
    int d = 0;
    // An even w gives digit 0. An odd w gives a digit that leaves a multiple of 16, so at least
    // three zeros follow each nonzero digit, and four while higher bits remain.
    if (w & 1) {
      if (w < 16)
        d = w;
      else if (more)
        d = w - 32;
      else
        d = w % 16;
      const int rest = w - d;
      if (d < -15 || d > 15 || !(d & 1) || (rest != 0 && rest != 16 && rest != 32))
        QsUtils::RaiseError(sewNAFError);
      w = rest;
    }
    if (i >= static_cast<int>(digits.size())) QsUtils::RaiseError(sewNAFError);
    digits[i] = d;
    // Halving moves the window up one place and the next bit of k enters at weight 16. A remainder
    // of 32 becomes 16, so w reaches at most 32.
    w = w / 2 + 16 * bit(i + 5);
    ++i;
    if (w > 32) QsUtils::RaiseError(sewNAFError);
  }
}

// The sequence of additions follows the digits of k, so a private value or a nonce must go through
// MulPoint.
std::unique_ptr<TQsECPointBI> TQsECCryptographyBI::MulPointPublic(const TQsECPointBI& point, const TBigInteger& k) {
  auto h = QsECInternal::MulPointWNAF(*this, point, k);
  NormalizePoint(*h);  // sePointInfinitive for infinity
  return h;
}

// ======================================================================
// MulPoint: fixed-window multiplication for secret scalars
// ======================================================================

std::unique_ptr<TQsCustomECPoint> TQsECCryptographyBI::MulPoint(const TQsCustomECPoint* point,
                                                                const TQsPersistent* scalar) {
  const auto* p = dynamic_cast<const TQsECPointBI*>(point);
  const auto* k = dynamic_cast<const TBigInteger*>(scalar);
  // Z is tested for presence before Equals uses it. Only Z = 1 is accepted, so a projective point
  // must be normalized by the caller.
  if (!p || !k || !p->Z || !p->X || !p->Y || !p->Z->Equals(TBigInteger::CreateFromInt(1).get()) || k->IsNegative())
    QsUtils::RaiseError(seInvalidInputArgs);
  if (!P || !N || !A || !B) QsUtils::RaiseError(seECCryptographyNotInitialized);
  // The choice rests on the curve's parameters and GenericOnly, not on the scalar, so this branch
  // tells nothing about k.
  if (IsP256()) return QsECInternal::MulPointP256(*this, *p, *k);
  return QsECInternal::MulPointRegular(*this, *p, *k);
}
