// ODBC_BinaryTextConverters: binary data and character data as ODBC converts
// them. A binary value (raw bytes kinds and binary blobs) read into a text
// buffer becomes two upper-case hexadecimal digits per byte, so its length
// in characters is twice its length in bytes and a short buffer truncates
// the digits as any text (01004), the rest following in the next piece.
// Text put into a binary parameter is read as hexadecimal pairs; an odd
// count of digits or a character that is no hexadecimal digit gives
// csInvalidNumericValue (SQLSTATE 22018) and writes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/RtlTypes.h"
#include "typemap/ConverterManager.h"

namespace ODBC_BinaryTextConverters {

// Registers (binary kind, text kind) for the raw bytes kinds and dtBlob with
// the text kinds, replacing the byte-copying pairs already registered.
void Register(TConverterManager& registry);

// Upper-case hexadecimal digits of count bytes.
std::string HexText(const std::uint8_t* data, std::size_t count);
// The bytes of a text of hexadecimal pairs; false for an odd count of digits
// or a character that is no hexadecimal digit.
bool HexBytes(const std::string& text, TBytes& bytes);

}  // namespace ODBC_BinaryTextConverters
