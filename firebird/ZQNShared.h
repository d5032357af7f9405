// Shared routines and module state of the Firebird layer.
//
// The client's date and time encodings (ISC_DATE: days since 1858-11-17,
// ISC_TIME: 1/10000 seconds since midnight) to and from this system's
// date-time values, a scaled 64-bit integer as a TBcd, byte-order helpers
// and the byte size of a descriptor area. The routines have no state. The
// module owns the process-wide lock of the database events' buffers,
// created at start-up and freed at shut-down.
#pragma once

#include <cstdint>

#include "firebird/ZQNCall.h"
#include "memdata/JWTimeStamp.h"
#include "rtl/Bcd.h"
#include "rtl/RtlTypes.h"
#include "rtl/Sync.h"

// Layouts of a descriptor variable record: vtGDS the 160-byte record of
// descriptor version 1 (Firebird), vtGDS7 the 312-byte record of version 2.
enum TXSQLVARType { vtGDS, vtGDS7 };

namespace ZQNShared {

// Day 0 of the client's date encoding is this day of the internal one.
constexpr std::int32_t ISCDateOffset = -15018;
// Units of ISC_TIME in one day.
constexpr double ISCTimeUnitsPerDay = 864000000.0;

// The value rounded to the server's 1/10,000 s, split into date and time.
void DateTimeToISCTimeStamp(TDateTime value, ISC_TIMESTAMP& target);
void DateTimeToISCDate(TDateTime value, ISC_DATE& target);
void DateTimeToISCTime(TDateTime value, ISC_TIME& target);
// A timestamp of this system's SQL form with a valid date from 1900-01-01
// on and a valid time, fractions truncated to 1/10,000 s, written straight
// into target: the same value DateTimeToISCTimeStamp gives for it through
// a date-time; false (target untouched) for any other timestamp, which
// takes that road.
bool PlainSQLTimeStampToISCTimeStamp(const TSQLTimeStamp& source, ISC_TIMESTAMP& target);
// Dates before 1899-12-30 carry their time of day away from zero.
TDateTime ISCTimeStampToDateTime(const ISC_TIMESTAMP& source);
TDateTime ISCDateToDateTime(ISC_DATE source);
TDateTime ISCTimeToDateTime(ISC_TIME source);

// A 64-bit integer holding a number with scale decimal places as a TBcd
// (5 with scale 2 is 0.05; a scale of 0 or below leaves the integer).
void ScaledInt64ToBcd(std::int64_t value, int scale, TBcd& target);

// Bytes of a descriptor area for count variables.
int GetSQLDALength(int count, TXSQLVARType layout);

inline std::uint16_t SwapBytes16(std::uint16_t value) { return static_cast<std::uint16_t>((value << 8) | (value >> 8)); }
inline std::uint32_t SwapBytes32(std::uint32_t value) { return __builtin_bswap32(value); }

// Taken by the event callback while it copies the result buffer, and
// around the freeing of the event buffers and the registry of event
// threads; held for work in memory only, never across a client call that
// reaches the server. (Calls on an attachment take that connection's own
// lock, TGDSConnection::GetAttachmentLock.)
TCriticalSection& EventBufferLock();

// Start-up entry: creates the lock; shut-down frees it.
void Initialize();
void Finalize();

}  // namespace ZQNShared
