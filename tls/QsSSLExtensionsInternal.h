// Helpers shared by the source files of the hello extensions: the wire
// codes of groups and signature schemes, the finite-field groups, and the
// small raisers. Not part of the module's interface.
#pragma once

#include <cstdint>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsBigInteger.h"
#include "tls/QsSSLExtensions.h"

namespace QsSSLExtensionsInternal {

// The NamedGroup code of a group.
std::uint16_t GroupCode(TQsKExNamedGroupType group);
// The group of a NamedGroup code; false when the code is none of the 31.
bool CodeToGroup(std::uint16_t code, TQsKExNamedGroupType& group);
// Whether the group is one of the five RFC 7919 groups.
bool IsFiniteFieldGroup(TQsKExNamedGroupType group);
// The RFC 7919 prime of an ffdhe group and the shared generator 2.
const TBigInteger& FiniteFieldPrime(TQsKExNamedGroupType group);
const TBigInteger& FiniteFieldGenerator();

// The SignatureScheme code of a scheme.
std::uint16_t SchemeCode(TQsSSLSignatureScheme scheme);
// The scheme of a code; false when the code is none of the 15.
bool CodeToScheme(std::uint16_t code, TQsSSLSignatureScheme& scheme);
// The hash and the key algorithm of a scheme's row.
TQsHashAlgorithm SchemeHash(TQsSSLSignatureScheme scheme);
TQsAsymmetricAlgorithm SchemeKeyAlgorithm(TQsSSLSignatureScheme scheme);

[[noreturn]] inline void RaiseWrongData() { QsUtils::RaiseError(seWrongExtensionData); }
[[noreturn]] inline void RaiseInvalidMessage() { QsUtils::RaiseError(seInvalidMessage); }
// EListError "List index out of bounds (%d)".
[[noreturn]] void RaiseIndexError(int index);

}  // namespace QsSSLExtensionsInternal
