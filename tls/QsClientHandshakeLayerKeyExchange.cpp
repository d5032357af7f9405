// The client's key exchanges: the ServerKeyExchange of DHE, anonymous DH
// and ECDHE suites, the ClientKeyExchange of RSA, DHE and ECDHE, and the
// TLS 1.3 (EC)DHE shared secret of the negotiated key share.
//
// Every value the server chooses is checked before it is computed with:
// DH p odd and long enough, g and Ys in [2, p-2], EC points on their
// curve in uncompressed form; the draws of a DH exponent are bounded.
// Secrets (pre-master secrets, exponents, shared values) are zero-filled
// before their buffers are released; the DH exponent and shared value are
// worked on at fixed widths (QsDheKeyExchange.h).

#include "crypto/QsCryptoBytes.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultKey.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsClientHandshakeLayer.h"
#include "tls/QsDheKeyExchange.h"
#include "tls/QsLayersProtocol.h"

namespace {

bool IsDHSuite(TQsSSLKeyExchange exchange) { return exchange == kxDHE_RSA || exchange == kxDH_anon; }

}  // namespace

// ---------------------------------------------------------------- ServerKeyExchange

void TClientHandshakeLayer::ProcessServerKeyExchange(THandshakeMessage& message) {
  const TQsSSLKeyExchange exchange = TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm).KeyExchange;
  const bool anonymous = exchange == kxDH_anon;
  if (!anonymous) {
    if (!IsDHSuite(exchange) && !IsECDHEKeyExchange(exchange))
      RaiseAlert(adUnexpectedMessage, seErrorServerKeyExchangeNonExportable);
    if (!PeerCertificate) RaiseAlert(adUnexpectedMessage, seServerCertificateNotReceived);
  }
  if (IsDHSuite(exchange))
    ReadDHParameters(message);
  else
    ReadECParameters(message);
  if (!anonymous) ProtocolService->VerifyKeyExchange(message, PeerCertificate.get());
}

void TClientHandshakeLayer::ReadDHParameters(THandshakeMessage& message) {
  const TBytes p = message.ReadBytes(message.ReadUInt16());
  const TBytes g = message.ReadBytes(message.ReadUInt16());
  const TBytes ys = message.ReadBytes(message.ReadUInt16());
  DHPrime = TBigInteger::CreateFromBytes(p);
  DHGenerator = TBigInteger::CreateFromBytes(g);
  DHServerPublic = TBigInteger::CreateFromBytes(ys);
  // Significant bits, whatever leading zeros the server wrote; a prime
  // longer than any real group would only cost the client time.
  const int bits = DHPrime->BitCount();
  if (bits < Options.MinDHEKeyLength) RaiseAlert(adInsufficientSecurity, seErrorDiffieHelmanKeyLength);
  if (bits > MaxDHEPrimeBits) RaiseAlert(adIllegalParameter, seErrorServerKeyExchangePublicKey);
  // An even p, or g or Ys outside [2, p-2] (0, 1 and p-1 only ever give
  // shared values of 0 or +-1), can never give a sound secret.
  if (!DHPrime->IsOdd() || !IsDHValueInRange(*DHGenerator, *DHPrime) ||
      !IsDHValueInRange(*DHServerPublic, *DHPrime))
    RaiseAlert(adIllegalParameter, seErrorServerKeyExchangePublicKey);
}

void TClientHandshakeLayer::ReadECParameters(THandshakeMessage& message) {
  if (message.ReadUInt8() != 3) RaiseAlert(adIllegalParameter, seECurveDomainTypeNotSupported);
  const std::uint16_t code = message.ReadUInt16();
  TQsKExNamedGroupType group;
  if (!TCipherSuites::TryCodeToNamedGroup(code, group) || static_cast<int>(group) >= NamedCurveCount)
    RaiseAlert(adIllegalParameter, seInvalidEllipticCurveName);
  const auto curve = static_cast<TQsECName>(group);
  auto key = std::make_unique<TQsKey>();
  key->GenerateEC(curve);
  TQsCustomECCryptography& arithmetic = *key->GetECRecord().Curve;
  const int length = message.ReadUInt8();
  const int expected = curve == x25519 ? 32 : 2 * arithmetic.GetSize() + 1;
  if (length != expected || message.Remaining() < length) RaiseAlert(adDecodeError, seInvalidMessage);
  try {
    ServerPoint = arithmetic.DecodePoint(message.GetData(), message.GetReadPosition(), length);
  } catch (const EQsError&) {
    RaiseAlert(adIllegalParameter, seWrongECPointFormat);
  }
  message.Skip(length);
  EphemeralKey = std::move(key);
}

// ---------------------------------------------------------------- ClientKeyExchange

void TClientHandshakeLayer::SendClientKeyExchange() {
  const TQsSSLKeyExchange exchange = TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm).KeyExchange;
  TBytes preMaster;
  TBytes body;
  QsCryptoBytes::TWipeGuard wipe{&preMaster};
  bool lengthPrefix = true;
  bool shortLength = false;
  if (IsDHSuite(exchange)) {
    // A ServerHelloDone that skipped the ServerKeyExchange.
    if (!DHPrime || !DHGenerator || !DHServerPublic) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
    MakeDHExchange(body, preMaster);
  } else if (IsECDHEKeyExchange(exchange)) {
    if (!EphemeralKey || !ServerPoint) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
    const TQsECKeyRecord& own = EphemeralKey->GetECRecord();
    body = own.Curve->EncodePoint(own.PublicPoint.get());
    try {
      preMaster = ECDHSharedSecret(EphemeralKey->GetECRecord(), ServerPoint.get());
    } catch (const EQsAlertError&) {
      throw;
    } catch (const EQsError& e) {
      RaiseAlert(adIllegalParameter, e.ErrorCode);
    }
    shortLength = true;
  } else {
    preMaster = MakeRSAPreMaster(body);
    lengthPrefix = GetProtocol() != spSsl3;
  }
  SendMessage(htClientKeyExchange, [&](THandshakeMessage& m) {
    if (!lengthPrefix)
      m.WriteBytes(body);
    else if (shortLength)
      m.WriteVector8(body);
    else
      m.WriteVector16(body);
  });
  ProtocolService->MakeMasterSecret(preMaster);
}

void TClientHandshakeLayer::MakeDHExchange(TBytes& publicValue, TBytes& preMaster) {
  // A shared value shorter than p (leading zero bytes) is drawn again, so
  // that Z goes into the master secret at the length of p; with g and Ys
  // checked this ends after a draw or two, and the bound keeps any value
  // that got through from looping.
  if (!TQsDheKeyExchange::MakeClientExchange(*Random, *DHPrime, *DHGenerator, *DHServerPublic, MaxDHEDraws,
                                             publicValue, preMaster))
    RaiseAlert(adHandshakeFailure, seErrorServerKeyExchangePublicKey);
}

TBytes TClientHandshakeLayer::MakeRSAPreMaster(TBytes& encrypted) {
  if (!PeerCertificate) RaiseAlert(adUnexpectedMessage, seServerCertificateNotReceived);
  // The version the ClientHello offered (RFC 5246 7.4.7.1), which the
  // server checks against that hello.
  TBytes preMaster(48);
  preMaster[0] = HelloVersion.Major;
  preMaster[1] = HelloVersion.Minor;
  Random->Random(preMaster, 2, 46);
  try {
    encrypted = PeerCertificate->GetKey().Encrypt(preMaster, TQsPaddingMode::pmPKCS2);
  } catch (const EQsError& e) {
    QsCryptoBytes::Wipe(preMaster);
    if (dynamic_cast<const EQsAlertError*>(&e) != nullptr) throw;
    RaiseAlert(adUnsupportedCertificate, e.ErrorCode);
  }
  return preMaster;
}

// ---------------------------------------------------------------- shared secrets

TBytes TClientHandshakeLayer::Tls13SharedSecret() {
  auto* own = Options.ClientHelloExtensions->Find<TTLSKeyShareExtension>();
  auto* theirs = Options.ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  if (own == nullptr || theirs == nullptr || theirs->GetCount() != 1)
    RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
  const TQsKExNamedGroupType group = theirs->GetGroup(0);
  int index = -1;
  for (int i = 0; i < own->GetCount() && index < 0; ++i)
    if (own->GetGroup(i) == group) index = i;
  if (index < 0) RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);

  if (group >= kex_ffDHE2048) {
    const TBigInteger& p = GetFFDHEPrime(static_cast<TQsFiniteFieldGroupType>(group - kex_ffDHE2048));
    const TBigInteger* y = theirs->GetPublicValue(0);
    const TBigInteger* x = own->GetPrivateValue(index);
    if (y == nullptr || x == nullptr) RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
    if (!IsDHValueInRange(*y, p)) RaiseAlert(adIllegalParameter, seWrongExtensionData);
    return FiniteFieldSharedSecret(*y, *x, p);
  }
  TQsKey* key = own->GetKey(index);
  const TQsCustomECPoint* point = theirs->GetPeerPoint(0);
  if (key == nullptr || point == nullptr) RaiseAlert(adIllegalParameter, seIllegalKeyShareParameters);
  TBytes secret;
  try {
    secret = ECDHSharedSecret(key->GetECRecord(), point);
  } catch (const EQsError& e) {
    RaiseAlert(adIllegalParameter, e.ErrorCode);
  }
  return secret;
}
