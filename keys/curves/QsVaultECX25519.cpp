// TQsECCryptographyX25519: the curve object of the x25519 curve name, for
// X25519 key agreement (mode 0) and Ed25519 signatures (mode 1).
//
// Guarantees: points are the 32 octets as given (DecodePoint checks only
// the length); wrongly typed points or private values raise
// seInvalidInputArgs; random private values come from the operating
// system's generator; the arithmetic is QsCurve25519's (constant time on
// secrets), and the copies of secrets made here are wiped.
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsRNG.h"
#include "keys/curves/QsCurve25519.h"
#include "keys/curves/QsVaultECInternal.h"

// Both factories build the same object. The one that takes a named-curve row ignores it, because
// the curve is fixed.
const TQsECCryptographyClassInfo TQsECCryptographyX25519::ClassInfo = {
    "TQsECCryptographyX25519",
    []() -> std::unique_ptr<TQsCustomECCryptography> { return TQsECCryptographyX25519::Create(); },
    [](const TNamedCurveParameters&) -> std::unique_ptr<TQsCustomECCryptography> {
      return TQsECCryptographyX25519::Create();
    }};

// DecodePoint accepts exactly this many octets.
TQsECCryptographyX25519::TQsECCryptographyX25519() { Size = 32; }

std::unique_ptr<TQsECCryptographyX25519> TQsECCryptographyX25519::Create() {
  return std::make_unique<TQsECCryptographyX25519>();
}

std::unique_ptr<TQsCustomECPoint> TQsECCryptographyX25519::DecodePoint(const TBytes& data, int offset, int length) {
  // The offset is compared with the data's size before the subtraction, so the unsigned difference
  // cannot wrap. With 40 octets of data and length 32, offset 8 leaves exactly 32 and passes,
  // while offset 9 leaves 31 and raises.
  if (offset < 0 || length != Size || static_cast<std::size_t>(offset) > data.size() ||
      static_cast<std::size_t>(length) > data.size() - offset)
    QsUtils::RaiseError(seWrongECPointFormat);
  return std::make_unique<TQsECPointX25519>(TBytes(data.begin() + offset, data.begin() + offset + length));
}

TBytes TQsECCryptographyX25519::EncodePoint(const TQsCustomECPoint* point) {
  // A null point and a point of another class both leave the cast as null, so one test covers
  // them.
  const auto* p = dynamic_cast<const TQsECPointX25519*>(point);
  if (!p) QsUtils::RaiseError(seInvalidInputArgs);
  return p->GetBytes();
}

// Mode must be set before the call, since ComputePublicKey chooses the kind of public key by it. A
// null random selects the operating system's generator. The record is filled only once both halves
// exist, so an exception before that leaves its old pair in place.
void TQsECCryptographyX25519::GenerateKeyPair(TQsECKeyRecord& record, IQsRandom* random) {
  TBytes seed(32);
  if (random)
    random->Random(seed, 0, 32);
  else
    QsRNG::OSRandomBytes(seed.data(), seed.size());
  auto priv = T32BytesField::CreateFromBytes(seed);
  QsECInternal::Wipe(seed);
  auto pub = ComputePublicKey(*priv);
  record.PrivateValue = std::move(priv);
  record.PublicPoint = std::move(pub);
}

// Mode is not consulted here: the call is an X25519 multiplication whatever its value.
std::unique_ptr<TQsCustomECPoint> TQsECCryptographyX25519::MulPoint(const TQsCustomECPoint* point,
                                                                    const TQsPersistent* scalar) {
  const auto* p = dynamic_cast<const TQsECPointX25519*>(point);
  const auto* k = dynamic_cast<const T32BytesField*>(scalar);
  if (!p || !k) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes secret = k->GetBytes();
  auto result = std::make_unique<TQsECPointX25519>(QsCurve25519::X25519ScalarMult(secret, p->GetBytes()));
  QsECInternal::Wipe(secret);
  return result;
}

// The public point must belong to the seed. Ed25519 hashes it into the signature, so a signature
// made with another key's point does not verify.
TBytes TQsECCryptographyX25519::SignHash(const TBytes& hash, const TQsPersistent* privateValue,
                                         const TQsCustomECPoint* publicPoint) {
  const auto* p = dynamic_cast<const TQsECPointX25519*>(publicPoint);
  const auto* seed = dynamic_cast<const T32BytesField*>(privateValue);
  if (!p || !seed) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes secret = seed->GetBytes();
  TBytes signature = QsCurve25519::Ed25519Sign(hash, secret, p->GetBytes());
  QsECInternal::Wipe(secret);
  return signature;
}

bool TQsECCryptographyX25519::VerifySign(const TBytes& hash, const TBytes& signature,
                                         const TQsCustomECPoint* publicPoint) {
  const auto* p = dynamic_cast<const TQsECPointX25519*>(publicPoint);
  if (!p) QsUtils::RaiseError(seInvalidInputArgs);
  return QsCurve25519::Ed25519Verify(hash, signature, p->GetBytes());
}

std::unique_ptr<TQsECPointX25519> TQsECCryptographyX25519::ComputePublicKey(const T32BytesField& privateValue) const {
  TBytes secret = privateValue.GetBytes();
  TBytes pub;
  // The same 32 private octets give different public keys in the two modes, so a pair has to be
  // used in the mode it was made in.
  if (Mode == 0) {
    TBytes base(32, 0);
    // X25519's base point has u = 9 in little-endian order, so the 9 goes into the first octet.
    base[0] = 9;
    pub = QsCurve25519::X25519ScalarMult(secret, base);
  } else {
    pub = QsCurve25519::Ed25519PublicKeyFromSeed(secret);
  }
  QsECInternal::Wipe(secret);
  return std::make_unique<TQsECPointX25519>(pub);
}
