// The public key of an X.509 SubjectPublicKeyInfo (RFC 5280 4.1.2.7) read
// into a TQsKey, and the certificate signature checked with such a key.
//
// Guarantees: every field of the input is checked before a key is touched
// (wrong or truncated DER, an explicit or unknown curve, a point off the
// curve, a key of the wrong length raise EQsError and leave the key not
// Ready); VerifyWithKey never writes into the key it is given, so a CA key
// shared between threads is only read, and it answers false when the key's
// kind does not fit the signature algorithm (an RSA key is never used for
// an ECDSA identifier, and so on).
#pragma once

#include <string>

#include "keys/key/QsVaultKey.h"
#include "rtl/RtlTypes.h"
#include "x509/QsAlgorithmIdentifier.h"

namespace QsSubjectPublicKeyInfo {

// Fills key with the public key of algorithm oid (dotted text), the DER of
// the AlgorithmIdentifier's parameters (empty when absent) and the bits of
// subjectPublicKey:
//   rsaEncryption (and the bare arc 1.2.840.113549.1.1): PKCS#1
//   RSAPublicKey; id-RSASSA-PSS: the same, the key restricted to RSASSA-PSS
//   (TQsKey::SetRSAPSSRestriction) with the parameters, which must be absent
//   or RSASSA-PSS-params
//   (TQsKey::DecodeRSAPSSKeyParameters' errors); id-dsa: Dss-Parms and the INTEGER Y; id-ecPublicKey: a
//   named-curve OID and an uncompressed point; X25519 and Ed25519: 32
//   octets. Any other OID raises seInvalidPublicKeyAlgorithm; a curve that
//   is not named or not known seUnknownEllipticCurveId; malformed numbers
//   or points seBrokenKey / seWrongECPointFormat / seWrongDataFormat.
void ImportPublicKey(TQsKey& key, const std::string& oid, const TBytes& parameters, const TBytes& keyBits);

// A DER Dss-Sig-Value (strict DER, nothing after it) as r || s, each padded
// to the octets of the DSA key's Q; empty when it is malformed or a number
// does not fit.
TBytes DSASignatureHalves(const TBytes& der, const TQsKey& key);

// Whether signature (as carried in an X.509 signatureValue) is a valid
// signature of data under key for the signature algorithm: RSA PKCS#1 v1.5
// or PSS with the identifier's parameters, ECDSA (DER Ecdsa-Sig-Value),
// DSA (DER Dss-Sig-Value), Ed25519 (the data itself). A key whose kind does
// not fit the algorithm answers false. PSS parameters are passed to a
// private copy of the key; key itself is never changed.
bool VerifyWithKey(TQsKey& key, const TQsSignatureAlgorithmIdentifier& algorithm, const TBytes& data,
                   const TBytes& signature);

}  // namespace QsSubjectPublicKeyInfo
