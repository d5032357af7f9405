// TQsECCryptographyX25519: the curve object of the x25519 curve name, for
// X25519 key agreement (mode 0) and Ed25519 signatures (mode 1).
//
// Guarantees: points are the 32 octets as given (DecodePoint checks only
// the length); wrongly typed points or private values raise
// seInvalidInputArgs; random private values come from the operating
// system's generator.
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsRNG.h"
#include "keys/QsVaultECInternal.h"
#include "rtl/Exceptions.h"

const TQsECCryptographyClassInfo TQsECCryptographyX25519::ClassInfo = {
    "TQsECCryptographyX25519",
    []() -> std::unique_ptr<TQsCustomECCryptography> { return TQsECCryptographyX25519::Create(); },
    [](const TNamedCurveParameters&) -> std::unique_ptr<TQsCustomECCryptography> {
      return TQsECCryptographyX25519::Create();
    }};

TQsECCryptographyX25519::TQsECCryptographyX25519() { Size = 32; }

std::unique_ptr<TQsECCryptographyX25519> TQsECCryptographyX25519::Create() {
  return std::make_unique<TQsECCryptographyX25519>();
}

std::unique_ptr<TQsCustomECPoint> TQsECCryptographyX25519::DecodePoint(const TBytes& data, int offset, int length) {
  if (offset < 0 || length != Size || static_cast<std::size_t>(offset) > data.size() ||
      static_cast<std::size_t>(length) > data.size() - offset)
    QsUtils::RaiseError(seWrongECPointFormat);
  return std::make_unique<TQsECPointX25519>(TBytes(data.begin() + offset, data.begin() + offset + length));
}

TBytes TQsECCryptographyX25519::EncodePoint(const TQsCustomECPoint* point) {
  const auto* p = dynamic_cast<const TQsECPointX25519*>(point);
  if (!p) QsUtils::RaiseError(seInvalidInputArgs);
  return p->GetBytes();
}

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

std::unique_ptr<TQsCustomECPoint> TQsECCryptographyX25519::MulPoint(const TQsCustomECPoint* point,
                                                                    const TQsPersistent* scalar) {
  if (!dynamic_cast<const TQsECPointX25519*>(point) || !dynamic_cast<const T32BytesField*>(scalar))
    QsUtils::RaiseError(seInvalidInputArgs);
  throw EAbstractError("Curve25519 arithmetic is not available");
}

TBytes TQsECCryptographyX25519::SignHash(const TBytes&, const TQsPersistent* privateValue,
                                         const TQsCustomECPoint* publicPoint) {
  if (!dynamic_cast<const TQsECPointX25519*>(publicPoint) || !dynamic_cast<const T32BytesField*>(privateValue))
    QsUtils::RaiseError(seInvalidInputArgs);
  throw EAbstractError("Curve25519 arithmetic is not available");
}

bool TQsECCryptographyX25519::VerifySign(const TBytes&, const TBytes&, const TQsCustomECPoint* publicPoint) {
  if (!dynamic_cast<const TQsECPointX25519*>(publicPoint)) QsUtils::RaiseError(seInvalidInputArgs);
  throw EAbstractError("Curve25519 arithmetic is not available");
}

std::unique_ptr<TQsECPointX25519> TQsECCryptographyX25519::ComputePublicKey(const T32BytesField&) const {
  throw EAbstractError("Curve25519 arithmetic is not available");
}
