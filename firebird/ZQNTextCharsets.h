// The character set of a Firebird text value, as a strict UTF-16 converter.
//
// The server sends and takes text in the connection's character set, or,
// on a connection of character set NONE, in the column's (the description
// of each column and parameter names the set it uses). Narrow text passes
// as those bytes; wide (UTF-16) text is converted to and from that set
// here: the single-byte sets by the server's own tables
// (ZQNTextCharsetTables.inc, made by scripts/charset-tables.py), the
// multi-byte sets through iconv.
//
// Guarantees: the UTF-8 sets (UTF8, UNICODE_FSS) have no converter (null:
// 8-bit text is UTF-8 already, and the server sends only well-formed UTF-8
// for them); a value of set NONE takes the connection's set, and on a UTF-8
// or NONE connection a checked UTF-8 converter (its bytes were never
// checked); OCTETS has none. A set the driver cannot convert (an unknown ID, a multi-byte set
// iconv lacks) converts ASCII only, so its other characters are refused,
// never guessed. Converters are made on first use, once per set, and live
// until the library unloads; any thread may use them.
#pragma once

#include "rtl/TextCharsets.h"

namespace ZQNTextCharsets {

// The converter of a Firebird character set ID; null for the UTF-8 sets,
// NONE and OCTETS.
const TTextCharset* ForCharset(int charsetID);

// The converter of a value the server describes in set describedID on a
// connection of set connectionID: describedID's, or connectionID's when
// the value is of set NONE (checked UTF-8 where that is UTF-8 or NONE).
const TTextCharset* ForValue(int describedID, int connectionID);

}  // namespace ZQNTextCharsets
