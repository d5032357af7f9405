// RSA signature schemes by the certificate's key kind (see
// QsSignatureKeyKind.h).
#include "tls/QsSignatureKeyKind.h"

#include "crypto/QsAlgorithmSupport.h"
#include "keys/key/QsRSAParams.h"
#include "keys/key/QsVaultKey.h"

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

// The scheme's PSS parameters: its hash for the digest and MGF1, the salt
// as long as the digest.
TQsPSSParams SchemePSSParams(const TQsSignatureSchemeInfo& info) {
  TQsPSSParams params;
  params.HashAlgorithm = info.Hash;
  params.MaskGenHashAlgorithm = info.Hash;
  params.SaltLength = CipherFactory::GetHashSize(info.Hash);
  return params;
}

// Whether two sets of PSS parameters sign alike (the trailer field is
// always the one byte 0xBC).
bool SamePSSParams(const TQsPSSParams& a, const TQsPSSParams& b) {
  return a.HashAlgorithm == b.HashAlgorithm && a.MaskGenAlgorithm == b.MaskGenAlgorithm &&
         a.MaskGenHashAlgorithm == b.MaskGenHashAlgorithm && a.SaltLength == b.SaltLength;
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

const TTLSSignatureAlgorithmsExtension* OfferedSignatureAlgorithms(const TTLSHelloExtensions* extensions) {
  if (extensions == nullptr) return nullptr;
  for (int i = 0; i < extensions->GetCount(); ++i) {
    const TTLSHelloExtension* e = extensions->GetExtension(i);
    if (e != nullptr && e->GetExtensionType() == etSignatureAlgorithms)
      return static_cast<const TTLSSignatureAlgorithmsExtension*>(e);
  }
  return nullptr;
}

TBytes SignWithScheme(TQsCertificate& certificate, TQsSSLSignatureScheme scheme, const TBytes& content) {
  const TQsSignatureSchemeInfo& info = SignatureSchemeTable[scheme];
  if (info.Padding == TQsPaddingMode::pmPSS) {
    const TQsPSSParams params = SchemePSSParams(info);
    // The certificate's own key signs whenever it would use the scheme's
    // parameters anyway (an rsaEncryption key follows the hash it is given;
    // an id-RSASSA-PSS key may carry exactly these): it keeps its blinding
    // pair from one signature to the next, where a copy would draw and
    // invert a new one each time.
    if (SamePSSParams(certificate.GetKey().SignaturePSSParams(info.Hash, params.SaltLength, false), params))
      return certificate.Sign(content, info.Hash, info.Padding);
    // Parameters of the key's own that differ (a shorter salt): a private
    // copy carries the scheme's, the shared key stays as it is.
    TQsKey copy;
    copy.Assign(&certificate.GetKey());
    copy.SetPSSParams(&params);
    return copy.Sign(content, info.Hash, info.Padding);
  }
  return certificate.Sign(content, info.Hash, info.Padding);
}

bool VerifyWithScheme(TQsCertificate& certificate, TQsSSLSignatureScheme scheme, const TBytes& content,
                      const TBytes& signature) {
  const TQsSignatureSchemeInfo& info = SignatureSchemeTable[scheme];
  try {
    if (info.Padding == TQsPaddingMode::pmPSS) {
      TQsKey copy;
      copy.Assign(&certificate.GetKey());
      const TQsPSSParams params = SchemePSSParams(info);
      copy.SetPSSParams(&params);
      return copy.VerifySign(content, signature, info.Hash, info.Padding);
    }
    return certificate.VerifySign(content, signature, info.Hash, info.Padding);
  } catch (const EQsError&) {
    return false;  // a malformed signature is a signature that does not verify
  }
}

}  // namespace QsSignatureKeyKind
