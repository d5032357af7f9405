// Elliptic-curve keys of TQsKey: generation on a named curve, signing and
// verification through the curve object, comparison, copying and the EC
// fields of the SSH2 public key blob (see QsVaultKey.h).
//
// Guarantees: a key is Ready only with a curve object and a public point
// that the curve accepts; a copy of a Curve25519 key keeps its mode
// (X25519 or Ed25519), so a copied Ed25519 key stays an Ed25519 key.
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "keys/key/QsVaultKeyInternal.h"
#include "crypto/QsBigInteger.h"
#include "keys/key/QsVault.h"
#include "keys/key/QsVaultKey.h"

namespace {

// Matches the exact class by the address of its ClassInfo, whatever the Mode, so X25519 and
// Ed25519 curves both pass and a caller may then static_cast to TQsECCryptographyX25519.
bool IsCurve25519(const TQsCustomECCryptography& curve) {
  return curve.ClassType() == &TQsECCryptographyX25519::ClassInfo;
}

// Equal private values of the same class (TBigInteger or T32BytesField).
bool SamePrivateValue(const TQsPersistent* a, const TQsPersistent* b) {
  // A missing value equals nothing, not even another missing one: two public-only keys differ
  // unless IsEqualEC is asked for publicOnly.
  if (!a || !b) return false;
  const auto* ba = dynamic_cast<const TBigInteger*>(a);
  const auto* bb = dynamic_cast<const TBigInteger*>(b);
  if (ba || bb) return ba && bb && ba->Equals(bb);
  const auto* fa = dynamic_cast<const T32BytesField*>(a);
  return fa && fa->IsEqual(b);
}

}  // namespace

void TQsKey::CopyECRecord(const TQsECKeyRecord& source, TQsECKeyRecord& target) {
  target.CurveName = source.CurveName;
  // The target is emptied before the source is read, so the two must be different records; a
  // source without a curve leaves only the name.
  target.Curve.reset();
  target.PublicPoint.reset();
  target.PrivateValue.reset();
  if (!source.Curve) return;
  target.Curve = source.Curve->ClassType()->Create();
  target.Curve->AssignParams(source.Curve.get());
  // Mode belongs to the X25519 class alone and is carried over separately from AssignParams; the
  // cast holds because the target curve was created from the source's own class.
  if (IsCurve25519(*source.Curve))
    static_cast<TQsECCryptographyX25519&>(*target.Curve).Mode =
        static_cast<const TQsECCryptographyX25519&>(*source.Curve).Mode;
  if (source.PublicPoint) {
    target.PublicPoint = target.Curve->GetPointClass()->Create();
    target.PublicPoint->Assign(source.PublicPoint.get());
  }
  if (source.PrivateValue) {
    target.PrivateValue = target.Curve->GetPrivateKeyClass()->Create();
    target.PrivateValue->Assign(source.PrivateValue.get());
  }
}

bool TQsKey::IsEqualEC(const TQsKey& other, bool publicOnly) const {
  if (!EC.Curve || !EC.PublicPoint || !other.EC.Curve || !other.EC.PublicPoint) return false;
  if (!EC.Curve->IsEqualParams(other.EC.Curve.get())) return false;
  if (!EC.PublicPoint->IsEqual(other.EC.PublicPoint.get())) return false;
  return publicOnly || SamePrivateValue(EC.PrivateValue.get(), other.EC.PrivateValue.get());
}

void TQsKey::InstallEC(TQsECKeyRecord&& record) {
  // Takes over the record but neither locks nor saves; SetECKey does both around it. Ready is
  // dropped first, so a half-replaced key never counts as usable.
  SetReady(false);
  Algorithm = aaEC;
  EC = std::move(record);
  try {
    if (!EC.Curve || !EC.PublicPoint) QsUtils::RaiseError(seBrokenKey);
    if (!IsCurve25519(*EC.Curve)) {
      // Other curves must be of the big-integer classes; a failed cast gives null and is refused
      // before the point is used.
      auto* curve = dynamic_cast<TQsECCryptographyBI*>(EC.Curve.get());
      auto* point = dynamic_cast<TQsECPointBI*>(EC.PublicPoint.get());
      if (!curve || !point || point->IsInfinity() || !curve->CheckPoint(*point)) QsUtils::RaiseError(seBrokenKey);
    }
  } catch (const Exception&) {
    // Whatever Exception the checks raise, the rejected record is cleared and the caller sees
    // seBrokenKey.
    FreeData();
    QsUtils::RaiseError(seBrokenKey);
  }
  MarkReady(true);
}

void TQsKey::SetECKey(TQsECKeyRecord&& record) {
  {
    TLock guard(GetLock());
    InstallEC(std::move(record));
  }
  // Runs after the inner block has released the lock, and is skipped when InstallEC raises.
  SaveToStorage();
}

void TQsKey::GenerateEC(TQsECName name, IQsRandom* random) {
  RefPtr<IQsRandom> holder;
  random = QsVault::RandomOrGlobal(random, holder);
  {
    TLock guard(GetLock());
    SetReady(false);
    try {
      EC.CurveName = name;
      EC.Curve = TQsCustomECCryptography::CreateNamed(name);
      // The curve must already stand in EC, since it is both the object called and part of the
      // record passed in.
      EC.Curve->GenerateKeyPair(EC, random);
    } catch (...) {
      FreeData();
      throw;
    }
    Algorithm = aaEC;
    MarkReady(true);
  }
  SaveToStorage();
}

TBytes TQsKey::SignHashEC(const TBytes& hash) {
  if (!EC.Curve || !EC.PrivateValue || !EC.PublicPoint) QsUtils::RaiseError(seBrokenKey);
  return EC.Curve->SignHash(hash, EC.PrivateValue.get(), EC.PublicPoint.get());
}

bool TQsKey::VerifyHashSignEC(const TBytes& hash, const TBytes& signature) {
  if (!EC.Curve || !EC.PublicPoint) QsUtils::RaiseError(seBrokenKey);
  return EC.Curve->VerifySign(hash, signature, EC.PublicPoint.get());
}

void TQsKey::ImportSSH2ECBlob(bool ed25519, const std::string& curveName, const TBytes& point) {
  // The record is built locally, so an unknown name or undecodable point raises before InstallEC
  // touches the current key. For Ed25519 curveName is ignored, and Mode is set before the point is
  // decoded.
  TQsECKeyRecord record;
  if (ed25519) {
    record.CurveName = x25519;
    auto curve = TQsECCryptographyX25519::Create();
    curve->Mode = 1;
    record.Curve = std::move(curve);
  } else {
    record.CurveName = QsVaultKeyInternal::ECNameOfSSHName(curveName);
    record.Curve = TQsCustomECCryptography::CreateNamed(record.CurveName);
  }
  record.PublicPoint = record.Curve->DecodePoint(point, 0, static_cast<int>(point.size()));
  InstallEC(std::move(record));
}
