// The rows of the OID name table (internal to QsOIdNames).
#pragma once

struct TQsOIdNameRow {
  const char* OId;
  const char* Name;
};

namespace QsOIdNames {
// Ascending byte order of the OID text; equal OIDs are adjacent.
extern const TQsOIdNameRow OIdNameTable[];
extern const int OIdNameTableCount;
}  // namespace QsOIdNames
