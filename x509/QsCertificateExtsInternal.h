// Helpers shared by the sources of QsCertificateExts: DER element framing
// for the values the extension classes write, the decoding frame of every
// value decoder and the text joiner. Not part of the module's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/QsFunctions.h"
#include "keys/asn1/QsASN1.h"
#include "rtl/RtlTypes.h"

namespace QsCertificateExtsInternal {

// [[noreturn]] EQsError seWrongExtensionData.
[[noreturn]] void WrongData();
// Binds value to the template; no match, or octets after the value, raise
// seWrongExtensionData. Errors
// of the engine (structural defects) pass through.
void ParseValue(TQsASN1Compiler& compiler, TQsASN1Description description, const TBytes& value);
// tag, definite DER length, content.
TBytes Tlv(std::uint8_t tag, const TBytes& content);
void Append(TBytes& out, const TBytes& part);
// The content of the single definite-length element that makes up all of
// der, whose tag must be tag; False otherwise (nothing read outside der).
bool SplitElement(const TBytes& der, std::uint8_t tag, TBytes& content);
using QsFunctions::Join;
// A node that exists and holds a value.
inline bool Present(const TQsLexemInfo* lexem) { return lexem != nullptr && !lexem->GetIsNull(); }
// The OID's display name from the table, else the dotted text.
std::string OIdName(const std::string& oid);
// Content octets of upper-case or lower-case hexadecimal text.
TBytes HexToBytesStrict(const std::string& text);

}  // namespace QsCertificateExtsInternal
