// Converters whose source is a dtGuid value: the 38-character braced GUID
// text ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", NUL-terminated). Text
// targets receive a copy of the text; bytes targets the 16 bytes its
// hexadecimal digits spell, in text order (the inverse of the bytes-to-GUID
// converters).
//
// A text that does not spell 16 bytes is reported (csInvalidGUIDValue; with
// IgnoreConvertErrors 16 zero bytes are stored); a bytes target below 16
// bytes is csBinaryTruncated. Nothing is raised.
#include <algorithm>
#include <cstring>

#include "base/QsFunctions.h"
#include "typemap/ConverterManager.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

namespace TDataConverters {

namespace {

const char* GuidChars(const TConvertInfo& ci) {
  const char* s = static_cast<const char*>(ci.Source);
  return s ? s : "";
}

std::int32_t GuidLength(const TConvertInfo& ci) {
  return ci.SourceLen >= 0 ? ci.SourceLen : static_cast<std::int32_t>(std::strlen(GuidChars(ci)));
}

template <TDataType T>
TConvertStatus GuidToTextT(TConvertInfo& ci) {
  if constexpr (T == dtString || T == dtExtString) {
    return WriteNarrowPiece(ci, T, GuidChars(ci), GuidLength(ci), ci.SourceOffset);
  } else {
    const WideString w = QsFunctions::Utf8Decode(GuidChars(ci), static_cast<std::size_t>(GuidLength(ci)));
    return WriteWidePiece(ci, T, w.data(), static_cast<std::int32_t>(w.size()), 0);
  }
}

template <TDataType T>
TConvertStatus GuidToBytesT(TConvertInfo& ci) {
  const bool ignore = ci.IgnoreConvertErrors;
  const std::int32_t len = GuidLength(ci);
  // DestLen comes back as the bytes written (at most 16), as every bytes
  // target reports it.
  if constexpr (T == dtBytes) {
    ci.SourceLen = 16;
    const TConvertStatus status = GuidTextToBytes(GuidChars(ci), len, ci.Dest, ci.DestLen, ignore);
    if (status == csSuccess || ignore) ci.DestLen = std::clamp<std::int32_t>(ci.DestLen, 0, 16);
    return status;
  } else if constexpr (T == dtVarBytes) {
    Byte* d = static_cast<Byte*>(ci.Dest);
    const TConvertStatus status = GuidTextToBytes(GuidChars(ci), len, d + 2, ci.DestLen, ignore);
    const bool written = status == csSuccess || ignore;
    const std::int32_t count = written ? std::clamp<std::int32_t>(ci.DestLen, 0, 16) : 0;
    WriteStored<std::uint16_t>(d, static_cast<std::uint16_t>(count));
    ci.SourceLen = written ? 16 : 0;
    ci.DestLen = count;
    return status;
  } else {
    Byte bytes[16] = {};
    const TConvertStatus status = GuidTextToBytes(GuidChars(ci), len, bytes, 16, ignore);
    if (status != csSuccess && !ignore) return status;
    const TConvertStatus copy = WriteBytesPiece(ci, T, bytes, 16, 0);
    return status != csSuccess ? status : copy;
  }
}

}  // namespace

}  // namespace TDataConverters

TConvertStatus TDataConverters::GuidToString(TConvertInfo& ci) { return GuidToTextT<dtString>(ci); }
TConvertStatus TDataConverters::GuidToExtString(TConvertInfo& ci) { return GuidToTextT<dtExtString>(ci); }
TConvertStatus TDataConverters::GuidToWideString(TConvertInfo& ci) { return GuidToTextT<dtWideString>(ci); }
TConvertStatus TDataConverters::GuidToExtWideString(TConvertInfo& ci) { return GuidToTextT<dtExtWideString>(ci); }
TConvertStatus TDataConverters::GuidToBytes(TConvertInfo& ci) { return GuidToBytesT<dtBytes>(ci); }
TConvertStatus TDataConverters::GuidToVarBytes(TConvertInfo& ci) { return GuidToBytesT<dtVarBytes>(ci); }
TConvertStatus TDataConverters::GuidToExtBytes(TConvertInfo& ci) { return GuidToBytesT<dtExtBytes>(ci); }
TConvertStatus TDataConverters::GuidToExtVarBytes(TConvertInfo& ci) { return GuidToBytesT<dtExtVarBytes>(ci); }

namespace GuidConverters {

void RegisterRoutines() {
#define TYPEMAP_REGISTER(S, T) TConverterDirectory::Register(dt##S, dt##T, &TDataConverters::S##To##T);
  TYPEMAP_GUID_TARGETS(TYPEMAP_REGISTER, Guid)
#undef TYPEMAP_REGISTER
}

}  // namespace GuidConverters
