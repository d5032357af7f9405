// Converters whose source is raw bytes: dtBytes (SourceLen bytes in place),
// dtVarBytes (a 16-bit length word, then the bytes), dtExtBytes and
// dtExtVarBytes (the same in a string-heap buffer). Fixed-size targets take
// exactly their stored size; text targets take the bytes as UTF-8 text or
// as UTF-16 units (the fixed kinds dropping trailing zeros); bytes, blob and
// variant targets copy pieces; the GUID target spells 16 bytes as GUID text.
// Also the shared fixed-size and bytes-piece steps of the text families.
//
// A length word is read signed: a negative count copies nothing and is a
// wrong size for fixed targets. No routine reads beyond the count.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "typemap/ConverterManager.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

namespace TDataConverters {

namespace {

// The size in bytes of a fixed-size stored value. Zero marks a kind of variable size, and BytesToT
// uses that at compile time to choose between the fixed and the piecewise path. The largest
// answer, 34, is also the size of the local buffer in FixedBytesToValue; a larger kind needs both
// changed.
constexpr std::int32_t FixedSizeOf(TDataType t) {
  switch (t) {
    case dtInt8: case dtUInt8: return 1;
    case dtInt16: case dtUInt16: case dtBool: return 2;
    case dtInt32: case dtUInt32: case dtSingle: case dtDate: case dtTime: return 4;
    case dtInt64: case dtUInt64: case dtFloat: case dtCurrency: case dtBCD: case dtDateTime: return 8;
    case dtExtended: return 10;
    case dtSQLTimeStamp: return 16;
    case dtSQLTimeStampOffset: return 20;
    case dtFMTBCD: return 34;
    default: return 0;
  }
}

constexpr double DefaultDateTimeMSecs = static_cast<double>(DateDelta) * MSecsPerDay;  // 1899-12-30 00:00

// A date-time in milliseconds splits into non-negative days and milliseconds.
bool ValidDateTimeMSecs(double msecs) {
  // The limit lies just below the largest 64-bit integer (about 9.22e18), so the cast on the next
  // line is defined. NaN and infinities are stopped here too.
  if (!std::isfinite(msecs) || std::fabs(msecs) >= 9.2e18) return false;
  const std::int64_t ms = static_cast<std::int64_t>(std::trunc(msecs));
  const std::int64_t days = ms / MSecsPerDay;
  // Integer division truncates toward zero, so -1 ms gives day 0 with a remainder of -1; only the
  // remainder test rejects it.
  return days >= 0 && days <= INT32_MAX && ms - days * MSecsPerDay >= 0;
}

// The stored bytes of a bytes-kind source: where they start and how many.
struct TByteSource {
  // Points into the source's own storage; nothing is copied or owned.
  const Byte* Data;
  // Can be negative for the kinds with a length word, so users must test it before copying.
  std::int32_t Count;
};

template <TDataType Kind>
TByteSource ByteSourceOf(const TConvertInfo& ci, bool unsignedWord = false) {
  const Byte* p = static_cast<const Byte*>(ci.Source);
  // The heap kinds store a pointer to their buffer in the source slot, which takes one more step
  // to reach the bytes.
  if constexpr (Kind == dtExtBytes || Kind == dtExtVarBytes) p = *static_cast<const Byte* const*>(ci.Source);
  if (p == nullptr) return {nullptr, 0};
  if constexpr (Kind == dtVarBytes || Kind == dtExtVarBytes) {
    // The word 0xFFFF reads as -1 when signed and as 65535 when unsigned. Only the GUID path asks
    // for unsigned.
    const std::int32_t word = unsignedWord ? ReadStored<std::uint16_t>(p) : ReadStored<std::int16_t>(p);
    return {p + 2, word};
  } else {
    // These kinds carry no count of their own, so the caller must have set SourceLen.
    return {p, ci.SourceLen};
  }
}

constexpr bool IsVarKind(TDataType kind) { return kind == dtVarBytes || kind == dtExtVarBytes; }

template <TDataType S, TDataType T>
TConvertStatus BytesToT(TConvertInfo& ci) {
  if constexpr (T == dtGuid) {
    const TByteSource b = ByteSourceOf<S>(ci, true);
    ci.SourceLen = b.Count;
    return GuidBytesToText(b.Data, ci.SourceLen, static_cast<char*>(ci.Dest), ci.DestLen, ci.IgnoreConvertErrors);
  } else {
    TByteSource b = ByteSourceOf<S>(ci);
    if constexpr (IsVarKind(S)) ci.SourceLen = b.Count;
    if constexpr (FixedSizeOf(T) > 0) {
      // With emptyIsZero false, an empty source counts as a wrong size and does not become zero.
      return FixedBytesToValue(ci, T, b.Data, b.Count, false, csInvalidBinaryValue);
    } else {
      // Comes after the fixed path on purpose: there a negative count has to be reported as a
      // wrong size, while here it means nothing to copy.
      if (b.Count < 0 || b.Data == nullptr) b.Count = 0;
      if constexpr (T == dtString || T == dtExtString) {
        // The bytes 41 42 00 00 give a count of 2. The kinds with a length word keep their
        // trailing zeros, because the word states the true length.
        if constexpr (!IsVarKind(S))
          while (b.Count > 0 && b.Data[b.Count - 1] == 0) --b.Count;
        return WriteNarrowPiece(ci, T, reinterpret_cast<const char*>(b.Data), b.Count, ci.SourceOffset);
      } else if constexpr (T == dtWideString || T == dtExtWideString) {
        WideString w;
        std::int32_t len = b.Count;
        if constexpr (IsVarKind(S)) {
          // Rounds up for an odd count: 5 bytes make 3 units, and the byte missing from the last
          // unit stays zero from the fill.
          w.assign(static_cast<std::size_t>((len + 1) / 2), u'\0');
          if (len > 0) std::memcpy(&w[0], b.Data, static_cast<std::size_t>(len));
        } else {
          BytesToWideText(b.Data, len, w);
        }
        return WriteWidePiece(ci, T, w.data(), static_cast<std::int32_t>(w.size()), ci.SourceOffset);
      } else if constexpr (T == dtVariant) {
        // What is left after the offset: 10 bytes with offset 4 give 6. An offset at or past the
        // end gives 0 and an empty bytes value.
        const std::int32_t n = std::max<std::int32_t>(b.Count - std::max<std::int32_t>(ci.SourceOffset, 0), 0);
        ci.SourceLen = n;
        return WriteVariantTarget(ci, n > 0 ? Variant::FromBytes(b.Data + ci.SourceOffset, static_cast<std::size_t>(n))
                                            : Variant::FromBytes(TBytes()));
      } else {
        return WriteBytesPiece(ci, T, b.Data, b.Count, ci.SourceOffset);
      }
    }
  }
}

}  // namespace

std::int32_t FixedTargetSize(TDataType target) { return FixedSizeOf(target); }

TConvertStatus WriteBytesPiece(TConvertInfo& ci, TDataType target, const void* data, std::int32_t count,
                               std::int32_t sourceOffset) {
  // Gives the copy routines a valid address to work from even when there is no source data.
  static const Byte none = 0;
  if (data == nullptr || count < 0) {
    data = &none;
    count = 0;
    sourceOffset = 0;
  }
  // Must be set before the switch, since each copy call below takes its count from SourceLen.
  ci.SourceLen = count;
  const bool ignore = ci.IgnoreConvertErrors;
  switch (target) {
    case dtBytes:
      return CopyBytesPiece(data, sourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset, ci.DestLen, ignore);
    case dtVarBytes:
      return CopyBytesPieceToVarBytes(data, sourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset, ci.DestLen, ignore);
    case dtExtBytes:
      return CopyBytesPieceToHeap(ci.StringHeap, data, sourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset, ci.DestLen,
                                  ignore);
    case dtExtVarBytes:
      return CopyVarBytesPieceToHeap(ci.StringHeap, data, sourceOffset, ci.SourceLen, ci.Dest, ci.DestOffset,
                                     ci.DestLen, ignore);
    // Any other target is treated as a blob slot, so callers may pass only the bytes kinds or a
    // target whose slot holds a blob.
    default:
      return CopyPieceToBlob(data, sourceOffset, ci.SourceLen, BlobFromSlot(ci.Dest), ci.DestOffset, ci.DestLen,
                             ignore);
  }
}

// Builds the value in a local buffer and writes Dest only at the end, so each early return leaves
// the target as it was. A size error under IgnoreConvertErrors still goes through the checks of
// the kind.
TConvertStatus FixedBytesToValue(TConvertInfo& ci, TDataType target, const Byte* data, std::int64_t count,
                                 bool emptyIsZero, TConvertStatus sizeStatus) {
  const std::int32_t n = FixedSizeOf(target);
  const bool ignore = ci.IgnoreConvertErrors;
  Byte local[34] = {};
  // Kinds checked after the copy start from zero; the others keep the
  // target's bytes a short source does not reach.
  const bool checkedKind = target == dtBool || target == dtSQLTimeStamp || target == dtSQLTimeStampOffset;
  // Reads n bytes of Dest, which must therefore be readable. A 2-byte source for a dtInt32 target
  // then replaces the first two bytes and keeps the other two.
  if (!checkedKind) std::memcpy(local, ci.Dest, static_cast<std::size_t>(n));
  TConvertStatus status = csSuccess;
  if (count == 0 && emptyIsZero) {
    std::memset(local, 0, static_cast<std::size_t>(n));
  } else if (count == n) {
    std::memcpy(local, data, static_cast<std::size_t>(n));
  } else {
    status = sizeStatus;
    if (!ignore) return status;
    // Bytes beyond the target's size are dropped, so a longer source cannot overrun the buffer.
    if (count > 0 && data != nullptr) std::memcpy(local, data, static_cast<std::size_t>(std::min<std::int64_t>(count, n)));
  }
  TConvertStatus check = csSuccess;
  switch (target) {
    case dtBool:
      // Stores one form of true: a source value of 1 becomes -1.
      WriteStored<std::int16_t>(local, ReadStored<std::int16_t>(local) != 0 ? -1 : 0);
      break;
    case dtDate:
    case dtTime:
      if (ReadStored<std::int32_t>(local) < 0) {
        check = csInvalidDateTimeValue;
        WriteStored<std::int32_t>(local, target == dtDate ? DateDelta : 0);
      }
      break;
    case dtDateTime:
      if (status == csSuccess && !ValidDateTimeMSecs(ReadStored<double>(local))) check = csInvalidDateTimeValue;
      // A double pieced together from a source of the wrong size means nothing, so it gives way to
      // the default even if it would look valid.
      if (status != csSuccess || check != csSuccess) WriteStored<double>(local, DefaultDateTimeMSecs);
      break;
    case dtSQLTimeStamp: {
      TSQLTimeStamp ts = ReadStored<TSQLTimeStamp>(local);
      check = ValidateSQLTimeStamp(ts);
      WriteStored<TSQLTimeStamp>(local, ts);
      break;
    }
    case dtSQLTimeStampOffset: {
      TSQLTimeStampOffset ts = ReadStored<TSQLTimeStampOffset>(local);
      check = ValidateSQLTimeStampOffset(ts);
      WriteStored<TSQLTimeStampOffset>(local, ts);
      break;
    }
    default: break;
  }
  if (check != csSuccess && !ignore) return check;
  std::memcpy(ci.Dest, local, static_cast<std::size_t>(n));
  // A wrong size takes precedence over a failed value check, as it is the earlier cause.
  return status != csSuccess ? status : check;
}

}  // namespace TDataConverters

// With S = Bytes and T = Blob this defines TDataConverters::BytesToBlob, which runs BytesToT for
// dtBytes and dtBlob.
#define TYPEMAP_BYTES_ROUTINE(S, T) \
  TConvertStatus TDataConverters::S##To##T(TConvertInfo& ci) { return BytesToT<dt##S, dt##T>(ci); }
#define TYPEMAP_BYTES_ROUTINES(S) TYPEMAP_BYTES_TARGETS(TYPEMAP_BYTES_ROUTINE, S)
TYPEMAP_BYTES_SOURCES(TYPEMAP_BYTES_ROUTINES)
#undef TYPEMAP_BYTES_ROUTINES
#undef TYPEMAP_BYTES_ROUTINE

namespace BytesConverters {

// Uses the same source and target lists as the definitions above, so a kind added to them is both
// defined and registered. Has to run before TBuiltInConverters::Register looks the routines up.
void RegisterRoutines() {
#define TYPEMAP_REGISTER(S, T) TConverterDirectory::Register(dt##S, dt##T, &TDataConverters::S##To##T);
// The two memo targets share the blob routine. The built-in table has no pair from bytes to a
// memo, but its memo to bytes pairs look these entries up for their put role.
#define TYPEMAP_REGISTER_SOURCE(S)                                                        \
  TYPEMAP_BYTES_TARGETS(TYPEMAP_REGISTER, S)                                              \
  TConverterDirectory::Register(dt##S, dtMemo, &TDataConverters::S##ToBlob);              \
  TConverterDirectory::Register(dt##S, dtWideMemo, &TDataConverters::S##ToBlob);
  TYPEMAP_BYTES_SOURCES(TYPEMAP_REGISTER_SOURCE)
#undef TYPEMAP_REGISTER_SOURCE
#undef TYPEMAP_REGISTER
}

}  // namespace BytesConverters
