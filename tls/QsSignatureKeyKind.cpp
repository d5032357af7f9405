// RSA signature schemes by the certificate's key kind (see
// QsSignatureKeyKind.h).
#include "tls/QsSignatureKeyKind.h"

#include "crypto/QsAlgorithmSupport.h"
#include "keys/QsRSAParams.h"

namespace {

// The RSASSA-PSS-params of an id-RSASSA-PSS certificate key; false when the
// identifier has none (any hash and salt) or they do not decode.
bool KeyPSSParams(TQsCertificate& certificate, TQsPSSParams& params) {
  const TBytes& der = certificate.GetPublicKeyAlgorithm().GetParameters();
  if (der.empty()) return false;
  try {
    params.Decode(der);
  } catch (const EQsError&) {
    return false;
  }
  return true;
}

}  // namespace

namespace QsSignatureKeyKind {

bool IsRsaPssPssScheme(TQsSSLSignatureScheme scheme) {
  return scheme == ssRSA_PSS_PSS_SHA256 || scheme == ssRSA_PSS_PSS_SHA384 || scheme == ssRSA_PSS_PSS_SHA512;
}

bool RsaSchemeFitsCertificate(TQsSSLSignatureScheme scheme, TQsCertificate& certificate) {
  const TQsSignatureSchemeInfo& info = SignatureSchemeTable[scheme];
  if (info.Key != aaRSA || certificate.GetKey().GetAlgorithm() != aaRSA) return true;
  if (!certificate.GetKeyIsRSAPSS()) return !IsRsaPssPssScheme(scheme);
  if (!IsRsaPssPssScheme(scheme)) return false;
  TQsPSSParams params;
  if (!KeyPSSParams(certificate, params)) return certificate.GetPublicKeyAlgorithm().GetParameters().empty();
  return params.HashAlgorithm == info.Hash && params.MaskGenHashAlgorithm == info.Hash &&
         params.SaltLength <= CipherFactory::GetHashSize(info.Hash);
}

TQsSSLSignatureScheme DefaultRsaPssScheme(TQsCertificate& certificate) {
  if (!certificate.GetKeyIsRSAPSS()) return ssRSA_PSS_RSAE_SHA256;
  TQsPSSParams params;
  if (KeyPSSParams(certificate, params)) {
    if (params.HashAlgorithm == haSHA2_384) return ssRSA_PSS_PSS_SHA384;
    if (params.HashAlgorithm == haSHA2_512) return ssRSA_PSS_PSS_SHA512;
  }
  return ssRSA_PSS_PSS_SHA256;
}

}  // namespace QsSignatureKeyKind
