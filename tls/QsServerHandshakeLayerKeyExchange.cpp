// The server's key exchanges: the TLS 1.3 (EC)DHE secret of the chosen key
// share, the ServerKeyExchange of the DHE and ECDHE suites, and the
// client's ClientKeyExchange for DHE, ECDHE and RSA key transport.
//
// Guarantees:
// - Every public value of the client is checked before it is used: a DH
//   value Yc must lie in 2 .. p - 2, an EC point on the curve (the point
//   decoder refuses anything else), an X25519 result must not be all zero.
// - A DHE pre-master secret is Z without its leading zero bytes (RFC 5246
//   8.1.2), whatever its length; the exponent and Z are worked on at fixed
//   widths (QsDheKeyExchange.h), only the count of those zero bytes shows.
// - An RSA pre-master secret that does not decrypt, has the wrong length or
//   carries the wrong version is replaced by random bytes, drawn before the
//   decryption, without an alert and without a branch on which check
//   failed (the padding check is the key layer's constant-time one); the
//   handshake then fails at Finished.
// - Shared secrets and DH exponents are wiped once used.
#include <utility>

#include "crypto/QsCryptoBytes.h"
#include "keys/curves/QsVaultEC.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsDheKeyExchange.h"
#include "tls/QsLayersProtocol.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsServerHandshakeLayer.h"

namespace {

constexpr int PreMasterSecretLength = 48;

// All ones when a == b, else zero, without a branch (a, b < 2^31).
std::uint32_t EqualMask(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t x = a ^ b;
  return ((x | (0u - x)) >> 31) - 1u;
}

bool IsFiniteFieldGroup(TQsKExNamedGroupType group) { return group >= kex_ffDHE2048; }

TQsFiniteFieldGroupType FiniteFieldGroup(TQsKExNamedGroupType group) {
  return static_cast<TQsFiniteFieldGroupType>(static_cast<int>(group) - static_cast<int>(kex_ffDHE2048));
}

TQsECName GroupCurve(TQsKExNamedGroupType group) {
  return TCipherSuites::CodeToNamedCurve(TCipherSuites::NamedGroupToCode(group));
}

}  // namespace

// ---------------------------------------------------------------- TLS 1.3

TBytes TServerHandshakeLayer::Tls13SharedSecret() {
  auto* shares = Options.ClientHelloExtensions->Find<TTLSKeyShareExtension>();
  auto* own = Options.ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  if (shares == nullptr || own == nullptr || own->GetCount() != 1 || ChosenShare < 0 ||
      ChosenShare >= shares->GetCount())
    RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
  const TQsKExNamedGroupType group = own->GetGroup(0);
  if (IsFiniteFieldGroup(group)) {
    const TBigInteger* y = shares->GetPublicValue(ChosenShare);
    const TBigInteger* x = own->GetPrivateValue(0);
    if (y == nullptr || x == nullptr) RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
    const TBigInteger& p = GetFFDHEPrime(FiniteFieldGroup(group));
    if (!IsDHValueInRange(*y, p)) RaiseAlert(adIllegalParameter, seWrongExtensionData);
    return FiniteFieldSharedSecret(*y, *x, p);
  }
  TQsKey* key = own->GetKey(0);
  if (key == nullptr) RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
  TBytes secret;
  try {
    secret = ECDHSharedSecret(key->GetECRecord(), shares->GetPeerPoint(ChosenShare));
  } catch (const EQsError&) {
    RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
  }
  return secret;
}

// ---------------------------------------------------------------- ServerKeyExchange

void TServerHandshakeLayer::SendServerKeyExchange() {
  TQsCertificate& certificate = SigningCertificate();
  const bool ecdhe = TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm).KeyExchange != kxDHE_RSA;
  SendMessage(htServerKeyExchange, [&](THandshakeMessage& m) {
    if (ecdhe)
      WriteEcdheParameters(m);
    else
      WriteDheParameters(m);
    ProtocolService->SignKeyExchange(m, &certificate);
  });
}

bool TServerHandshakeLayer::KeyExchangeGroup(bool finiteField, TQsKExNamedGroupType& group) const {
  group = finiteField ? kex_ffDHE2048 : kex_secp256r1;
  const auto* groups = Options.ClientHelloExtensions->Find<TTLSSupportedGroupsExtension>();
  if (groups == nullptr) return true;  // RFC 8422 4: the server chooses
  bool listed = false;
  for (int i = 0; i < groups->GetCount(); ++i) {
    const TQsKExNamedGroupType g = groups->GetGroup(i);
    if (IsFiniteFieldGroup(g) != finiteField) continue;
    listed = true;
    if (Options.IsGroupEnabled(g)) {
      group = g;
      return true;
    }
  }
  // Only the curves listed (RFC 8422 5.1); a client that lists no
  // finite-field group leaves the DHE group to the server (RFC 7919 4).
  return finiteField && !listed;
}

void TServerHandshakeLayer::WriteEcdheParameters(THandshakeMessage& message) {
  TQsKExNamedGroupType group = kex_secp256r1;
  if (!KeyExchangeGroup(false, group)) RaiseAlert(adHandshakeFailure, seVerifyKeyExAlgFailed);
  EphemeralKey = std::make_unique<TQsKey>();
  EphemeralKey->GenerateEC(GroupCurve(group), Random.Get());
  const TQsECKeyRecord& record = EphemeralKey->GetECRecord();
  message.WriteUInt8(3);  // named_curve
  message.WriteUInt16(TCipherSuites::NamedGroupToCode(group));
  message.WriteVector8(record.Curve->EncodePoint(record.PublicPoint.get()));
}

void TServerHandshakeLayer::WriteDheParameters(THandshakeMessage& message) {
  TQsKExNamedGroupType named = kex_ffDHE2048;
  if (!KeyExchangeGroup(true, named)) RaiseAlert(adHandshakeFailure, seVerifyKeyExAlgFailed);
  const TQsFiniteFieldGroupType group = FiniteFieldGroup(named);
  DHPrime = TBigInteger::CreateCopy(GetFFDHEPrime(group));
  DHGenerator = TBigInteger::CreateCopy(GetFFDHEGenerator());
  const TBytes ys = TQsDheKeyExchange::MakeServerKey(*Random, *DHPrime, *DHGenerator, DHPrivate);
  message.WriteVector16(DHPrime->GetBytesPadded((DHPrime->BitCount() + 7) / 8));
  message.WriteVector16(TBytes{2});
  message.WriteVector16(ys);
}

// ---------------------------------------------------------------- ClientKeyExchange

void TServerHandshakeLayer::ProcessClientKeyExchange(THandshakeMessage& message) {
  QsCryptoBytes::Wipe(PreMasterSecret);
  switch (TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm).KeyExchange) {
    case kxDHE_RSA:
      ReadDheKeyExchange(message);
      break;
    case kxECDHE_RSA:
    case kxECDHE_ECDSA:
      ReadEcdheKeyExchange(message);
      break;
    case kxRSA:
      ReadRsaKeyExchange(message);
      break;
    default:
      RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
  }
  if (message.Remaining() != 0) RaiseAlert(adDecodeError, seInvalidMessage);
}

void TServerHandshakeLayer::ReadDheKeyExchange(THandshakeMessage& message) {
  if (!DHPrime || !DHPrivate) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
  const int length = message.ReadUInt16();
  if (length == 0 || length > message.Remaining()) RaiseAlert(adDecodeError, seInvalidMessage);
  const std::unique_ptr<TBigInteger> yc = TBigInteger::CreateFromBytes(message.ReadBytes(length));
  if (!IsDHValueInRange(*yc, *DHPrime)) RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
  PreMasterSecret = TQsDheKeyExchange::ServerPreMasterSecret(*yc, *DHPrivate, *DHPrime);
  DHPrivate.reset();
  if (PreMasterSecret.empty()) RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
}

void TServerHandshakeLayer::ReadEcdheKeyExchange(THandshakeMessage& message) {
  if (!EphemeralKey) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
  const int length = message.ReadUInt8();
  if (length == 0 || length > message.Remaining()) RaiseAlert(adDecodeError, seInvalidMessage);
  const TBytes encoded = message.ReadBytes(length);
  const TQsECKeyRecord& own = EphemeralKey->GetECRecord();
  std::unique_ptr<TQsCustomECPoint> point;
  try {
    point = own.Curve->DecodePoint(encoded, 0, length);
  } catch (const EQsError&) {
    RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
  }
  if (const auto* bi = dynamic_cast<const TQsECPointBI*>(point.get()); point == nullptr || (bi && bi->IsInfinity()))
    RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
  try {
    PreMasterSecret = ECDHSharedSecret(own, point.get());
  } catch (const EQsError&) {
    RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
  }
  EphemeralKey.reset();
}

void TServerHandshakeLayer::ReadRsaKeyExchange(THandshakeMessage& message) {
  TQsCertificate* certificate = GetFirstLocalCertificate();
  if (certificate == nullptr) RaiseAlert(adHandshakeFailure, seServerCertificateNotSpecified);
  TBytes encrypted;
  if (GetProtocol() == spSsl3) {
    encrypted = message.ReadBytes(message.Remaining());
  } else {
    const int length = message.ReadUInt16();
    if (length > message.Remaining()) RaiseAlert(adDecodeError, seInvalidMessage);
    encrypted = message.ReadBytes(length);
  }
  // RFC 5246 7.4.7.1: the substitute is drawn first, the block is
  // decrypted without its padding checked, and padding, length and version
  // are checked and the result chosen without a branch on any of them, so
  // that neither an alert nor a timing tells the client which check failed.
  TBytes substitute(PreMasterSecretLength);
  Random->Random(substitute, 0, PreMasterSecretLength);
  TBytes block;
  try {
    block = certificate->GetKey().Decrypt(encrypted, TQsPaddingMode::pmNone);
  } catch (const Exception&) {
    QsCryptoBytes::Wipe(block);  // a wrong length or a key that cannot decrypt: public facts
  }
  PreMasterSecret = std::move(substitute);
  const auto length = static_cast<std::uint32_t>(block.size());
  if (length >= 11 + PreMasterSecretLength) {
    std::uint32_t start = 0;
    const std::uint32_t padding = QsVaultKey::CheckPKCS1Type2(block.data(), length, start);
    const Byte* tail = block.data() + length - PreMasterSecretLength;
    const std::uint32_t good = padding & EqualMask(length - start, PreMasterSecretLength) &
                               EqualMask(tail[0], LegacyMajor) & EqualMask(tail[1], LegacyMinor);
    const auto keep = static_cast<Byte>(good);
    for (int i = 0; i < PreMasterSecretLength; ++i)
      PreMasterSecret[static_cast<std::size_t>(i)] = static_cast<Byte>(
          (tail[i] & keep) | (PreMasterSecret[static_cast<std::size_t>(i)] & static_cast<Byte>(~keep)));
  }
  QsCryptoBytes::Wipe(block);
}
