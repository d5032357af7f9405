// GUID, blob, byte, text-piece and variant helpers of the converters, and
// the writers that store a produced value into text, memo, raw-bytes and
// variant targets. Piece copies let a caller read or write a long value in
// parts: the caller keeps the offsets, the helper copies what fits, reports
// truncation and returns the resulting length. See DataConverters.h.
#include <algorithm>
#include <cstring>

#include "base/QsFunctions.h"
#include "rtl/HexText.h"
#include "typemap/DataConverters.h"

namespace TDataConverters {

namespace {

// Stored in place of an unreadable GUID when errors are ignored. It has 38 characters, the same
// length CopyGuidText sets as its destination capacity, so this text fits there without
// truncation.
const char* const NullGuidText = "{00000000-0000-0000-0000-000000000000}";

// Counts units of Ch, not bytes, and has no upper bound: the source must end in a zero unit. The
// piece copiers call it when a negative length stands for "up to the terminator".
template <class Ch>
std::int32_t ZeroTerminatedLength(const Ch* s) {
  std::int32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Lengths and offsets count units of Ch. On entry destLen is the capacity measured from the start
// of dest; after a copy it is where the text in dest now ends. sourceLen comes back as what was
// left from sourceOffset on, even when not all of it fitted. Example: 10 units from offset 4 leave
// 6; destLen 8 with destOffset 3 leaves room for 5; with ignore, 5 are copied, the zero goes to
// index 8 and destLen is 8.
template <class Ch>
TConvertStatus CopyPiece(const Ch* source, std::int32_t sourceOffset, std::int32_t& sourceLen, Ch* dest,
                         std::int32_t destOffset, std::int32_t& destLen, bool ignore) {
  if (sourceLen < 0) sourceLen = ZeroTerminatedLength(source);
  sourceLen -= sourceOffset;
  // An offset past the end of the source leaves an empty piece, which still succeeds and writes
  // its terminator.
  if (sourceLen < 0) sourceLen = 0;
  destLen -= destOffset;
  TConvertStatus status = csSuccess;
  if (sourceLen <= destLen) {
    destLen = sourceLen;
  } else {
    status = csStringTruncated;
    // Without ignore a piece that does not fit leaves dest untouched. sourceLen already tells the
    // caller how much was waiting; destLen holds the room after destOffset at this point.
    if (!ignore) return status;
  }
  // The room is negative when destOffset lies beyond the capacity. Then not even the terminator is
  // written, and adding destOffset back below restores the capacity the caller passed in.
  if (destLen >= 0) {
    // Byte copies: an application's buffer need not be aligned for Ch.
    auto* bytes = reinterpret_cast<unsigned char*>(dest);
    // memmove allows source and dest to overlap, for instance when a text is shifted within one
    // buffer.
    std::memmove(bytes + static_cast<std::size_t>(destOffset) * sizeof(Ch), source + sourceOffset,
                 static_cast<std::size_t>(destLen) * sizeof(Ch));
    const Ch zero = 0;
    // The terminator is not counted in the capacity: a piece that fills destLen units puts the
    // zero in the unit after them, so the buffer needs one unit more than destLen.
    std::memcpy(bytes + static_cast<std::size_t>(destOffset + destLen) * sizeof(Ch), &zero, sizeof zero);
  }
  destLen += destOffset;
  return status;
}

// A new heap buffer of `bytes` bytes keeping the first `keep` bytes of the
// slot's previous buffer (which is released); the slot receives it.
Byte* ReplaceHeapBuffer(TStringHeap* heap, void* destSlot, std::int32_t bytes, std::int32_t keep,
                        std::int32_t keepFrom = 0) {
  if (heap == nullptr) AssertionFailed("String heap is not assigned");
  // destSlot is the address of a buffer pointer, not the buffer. Callers must drop any copy of the
  // old pointer, since the slot gets a new buffer on each call.
  void*& slot = *static_cast<void**>(destSlot);
  // The new buffer is taken before the old one is released, because the start of the value is
  // still to be copied out of the old one.
  Byte* buf = static_cast<Byte*>(heap->NewBuf(bytes));
  if (slot != nullptr && keep > 0) {
    // keep is counted from keepFrom, not from the start of the buffer. The number of bytes really
    // present in the old buffer caps it, and the maximum with 0 covers an old buffer shorter than
    // keepFrom. The bytes before keepFrom are not carried over: the var-bytes callers write their
    // length word there afterwards.
    const std::int32_t have = TStringHeap::BufSize(slot) - keepFrom;
    std::memcpy(buf + keepFrom, static_cast<Byte*>(slot) + keepFrom,
                static_cast<std::size_t>(std::max<std::int32_t>(0, std::min(keep, have))));
  }
  if (slot != nullptr) heap->DisposeBuf(slot);
  slot = buf;
  return buf;
}

// Follows the length rules of CopyPiece, but the text goes into a heap buffer sized for exactly
// what is stored, so destLen acts as a limit and not as the size of existing memory. Example in
// UTF-16: destOffset 3 and 5 new units need 9 units with the terminator, 18 bytes, of which the
// first 6 come from the old buffer.
template <class Ch>
TConvertStatus CopyPieceToHeap(TStringHeap* heap, const Ch* source, std::int32_t sourceOffset,
                               std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                               std::int32_t& destLen, bool ignore) {
  if (sourceLen < 0) sourceLen = ZeroTerminatedLength(source);
  sourceLen -= sourceOffset;
  if (sourceLen < 0) sourceLen = 0;
  destLen -= destOffset;
  TConvertStatus status = csSuccess;
  if (sourceLen <= destLen) {
    destLen = sourceLen;
  } else {
    status = csStringTruncated;
    // Leaving before ReplaceHeapBuffer keeps the slot and its old buffer as they were.
    if (!ignore) return status;
  }
  // A destOffset beyond the capacity counts as no room. The buffer is still replaced, ending in a
  // zero at destOffset, and destLen becomes destOffset.
  const std::int32_t count = std::max<std::int32_t>(destLen, 0);
  Ch* buf = reinterpret_cast<Ch*>(ReplaceHeapBuffer(heap, destSlot, (destOffset + count + 1) * sizeof(Ch),
                                                    destOffset * static_cast<std::int32_t>(sizeof(Ch))));
  std::memcpy(buf + destOffset, source + sourceOffset, static_cast<std::size_t>(count) * sizeof(Ch));
  buf[destOffset + count] = 0;
  destLen = destOffset + count;
  return status;
}

// Common step of the byte piece copies: the count that fits and the status.
TConvertStatus FitBytes(std::int32_t sourceOffset, std::int32_t& sourceLen, std::int32_t destOffset,
                        std::int32_t destLen, bool ignore, std::int32_t& count) {
  // The rest of the source is reported back through sourceLen whether or not it fits, so a caller
  // reading in parts can see how much remains.
  sourceLen -= sourceOffset;
  if (sourceLen < 0) sourceLen = 0;
  const std::int32_t available = std::max<std::int32_t>(destLen - destOffset, 0);
  if (sourceLen > available) {
    // The count is set along with the truncation status. The status does not depend on ignore; the
    // callers test it themselves and return before touching the target when errors are not
    // ignored.
    count = available;
    return csBinaryTruncated;
  }
  count = sourceLen;
  (void)ignore;
  return csSuccess;
}

void CheckBlob(const TBlob* blob) {
  if (blob == nullptr) AssertionFailed("Blob object is not assigned");
}

// Keeps one blob from mixing ANSI and UTF-16 pieces. An empty blob takes on the kind of the text
// about to be written, if setMode asks for it; a blob with content must already be of that kind.
// This has to run before the write, while the size still tells a first piece from a later one.
void PrepareTextBlob(TBlob* blob, bool unicode, bool setMode) {
  CheckBlob(blob);
  if (blob->GetSize() == 0) {
    if (setMode) blob->SetIsUnicode(unicode);
  } else if (blob->IsUnicode() != unicode) {
    AssertionFailed(unicode ? "Blob does not hold UTF-16 text" : "Blob holds UTF-16 text");
  }
}

// Offsets and lengths count units of `unit` bytes, and `truncated` is the status the caller wants
// for a cut value. Unlike CopyPiece, sourceLen must already be reduced by sourceOffset here.
// Example with unit 2: sourceLen 5 and destLen 3 at offset 0 give the truncated status, and with
// ignore 6 bytes are written.
TConvertStatus WriteToBlob(const Byte* source, std::int32_t sourceOffset, std::int32_t& sourceLen, TBlob* blob,
                           std::int32_t destOffset, std::int32_t& destLen, bool ignore, TConvertStatus truncated,
                           std::int32_t unit) {
  // A source offset past the end arrives as a negative rest and is treated as an empty piece.
  if (sourceLen < 0) sourceLen = 0;
  // A destLen of 0 or less means no limit, so the offset is taken off a positive one only.
  if (destLen > 0) destLen -= destOffset;
  TConvertStatus status = csSuccess;
  if (destLen <= 0 || destLen >= sourceLen) {
    destLen = sourceLen;
  } else {
    status = truncated;
    // The blob is neither cleared nor written when a cut is refused.
    if (!ignore) return status;
  }
  blob->EnableCache();
  // A piece at offset 0 starts a new value, so older content goes first; otherwise the tail of a
  // longer old value would remain behind a shorter new one. Later pieces must keep what is there.
  if (destOffset == 0) blob->Clear();
  blob->Write(static_cast<std::int64_t>(destOffset) * unit, static_cast<std::int64_t>(destLen) * unit,
              source + static_cast<std::ptrdiff_t>(sourceOffset) * unit);
  destLen += destOffset;
  return status;
}

}  // namespace

// ---------------- GUIDs ----------------
TConvertStatus CopyGuidText(const std::string& text, std::int32_t& sourceLen, char* dest, std::int32_t& destLen,
                            bool ignore) {
  // Surrounding blanks and missing braces are tolerated: a brace is added at whichever end lacks
  // one. Texts of 0 or 1 characters are left alone and go to the validity check as they are.
  std::string t = TrimStr(text);
  if (t.size() > 1) {
    if (t.front() != '{') t.insert(t.begin(), '{');
    if (t.back() != '}') t += '}';
  }
  TConvertStatus status = csSuccess;
  TGUID guid;
  // The parsed guid serves as a check only. What gets copied is the text itself, so the letter
  // case of the input is kept.
  if (!QsFunctions::TryStrToGUID(t, guid)) {
    if (!ignore) return csInvalidGUIDValue;
    t = NullGuidText;
    status = csInvalidGUIDValue;
  }
  sourceLen = static_cast<std::int32_t>(t.size());
  // The incoming destLen is not consulted: dest must have room for 38 characters and the
  // terminator that CopyStrPiece adds.
  destLen = 38;
  TConvertStatus copy = CopyStrPiece(t.c_str(), 0, sourceLen, dest, 0, destLen, ignore);
  // An invalid GUID outranks the status of the copy, so the caller learns that the null GUID was
  // stored and not its own value.
  return status != csSuccess ? status : copy;
}

// Writes the bytes as hex digits in storage order, without swapping any group. GuidTextToBytes
// reads them the same way, so the two round-trip. Bytes 01 02 03 04 at the start become the first
// group 01020304.
TConvertStatus GuidBytesToText(const void* source, std::int32_t& sourceLen, char* dest, std::int32_t& destLen,
                               bool ignore) {
  if (sourceLen != 16) {
    if (!ignore) return csInvalidGUIDValue;
    // The inner call's own status is dropped because it would report success for the null GUID;
    // the caller has to see the invalid source.
    CopyGuidText(NullGuidText, sourceLen, dest, destLen, ignore);
    return csInvalidGUIDValue;
  }
  const Byte* b = static_cast<const Byte*>(source);
  std::string t = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) t += '-';
    t += HexText::Upper(b[i] >> 4);
    // The whole byte is passed for the second digit, which relies on HexText::Upper using just the
    // low four bits.
    t += HexText::Upper(b[i]);
  }
  t += '}';
  return CopyGuidText(t, sourceLen, dest, destLen, ignore);
}

// Decodes the digits in text order into 16 bytes. destLen is passed by value, so the number of
// bytes stored is not reported back; the status alone tells of a cut.
TConvertStatus GuidTextToBytes(const char* source, std::int32_t sourceLen, void* dest, std::int32_t destLen,
                               bool ignore) {
  if (sourceLen < 0) sourceLen = ZeroTerminatedLength(source);
  std::string t = TrimStr(std::string(source, static_cast<std::size_t>(sourceLen)));
  // Braces are removed as a pair. A single one stays in the text and makes the length test below
  // fail.
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') t = t.substr(1, t.size() - 2);
  // Dashes are dropped wherever they stand, so 32 plain digits are accepted as well as the grouped
  // form.
  t.erase(std::remove(t.begin(), t.end(), '-'), t.end());
  Byte bytes[16] = {};
  TConvertStatus status = csSuccess;
  bool valid = t.size() == 32;
  for (std::size_t i = 0; valid && i < 16; ++i) {
    const int hi = HexText::Value(t[2 * i]), lo = HexText::Value(t[2 * i + 1]);
    if (hi < 0 || lo < 0) valid = false;
    else bytes[i] = static_cast<Byte>(hi << 4 | lo);
  }
  if (!valid) {
    if (!ignore) return csInvalidGUIDValue;
    // A bad digit may turn up after some bytes were decoded; clearing them makes the stored value
    // the null GUID and not half of the input.
    std::memset(bytes, 0, sizeof bytes);
    status = csInvalidGUIDValue;
  }
  std::int32_t count = 16;
  // Under ignore a short target gets the leading bytes: destLen 10 stores 10 of the 16 and gives
  // csBinaryTruncated, unless the text was invalid, which is the status that stays.
  if (destLen < 16) {
    if (!ignore) return status != csSuccess ? status : csBinaryTruncated;
    count = std::max<std::int32_t>(destLen, 0);
    if (status == csSuccess) status = csBinaryTruncated;
  }
  std::memcpy(dest, bytes, static_cast<std::size_t>(count));
  return status;
}

// ---------------- Blobs ----------------
TBlob* BlobFromSlot(const void* slot) {
  // The slot holds a shared-object handle. An empty slot gives null, which the blob routines
  // report through CheckBlob. The cast is not checked at run time, so the handle must belong to a
  // TBlob.
  void* handle = *static_cast<void* const*>(slot);
  return handle ? static_cast<TBlob*>(TSharedObject::FromHandle(handle)) : nullptr;
}

TConvertStatus CopyPieceToBlob(const void* source, std::int32_t sourceOffset, std::int32_t& sourceLen, TBlob* blob,
                               std::int32_t destOffset, std::int32_t& destLen, bool ignore) {
  CheckBlob(blob);
  // WriteToBlob expects the length left after the offset, while this routine receives the full
  // length. A negative sourceLen is not a request to look for a terminator here; it ends up as an
  // empty piece.
  sourceLen -= sourceOffset;
  return WriteToBlob(static_cast<const Byte*>(source), sourceOffset, sourceLen, blob, destOffset, destLen, ignore,
                     csBinaryTruncated, 1);
}

TConvertStatus CopyPieceToBlob(const void* source, std::int32_t& sourceLen, TBlob* blob, std::int32_t& destLen,
                               bool ignore) {
  return CopyPieceToBlob(source, 0, sourceLen, blob, 0, destLen, ignore);
}

// The incoming sourceLen is ignored: the text knows its own length, and sourceLen returns the part
// after sourceOffset. An empty blob is marked as not holding UTF-16.
TConvertStatus CopyStrPieceToMemo(const std::string& text, std::int32_t sourceOffset, std::int32_t& sourceLen,
                                  TBlob* blob, std::int32_t destOffset, std::int32_t& destLen, bool ignore) {
  PrepareTextBlob(blob, false, true);
  sourceLen = static_cast<std::int32_t>(text.size()) - sourceOffset;
  return WriteToBlob(reinterpret_cast<const Byte*>(text.data()), sourceOffset, sourceLen, blob, destOffset, destLen,
                     ignore, csStringTruncated, 1);
}

// The UTF-16 counterpart of CopyStrPieceToMemo. Lengths and offsets count UTF-16 units, and the
// unit size of 2 turns them into blob bytes, so destOffset 3 writes from byte 6. With setUnicode
// false an empty blob keeps its current mode.
TConvertStatus CopyWideStrPieceToWideMemo(const WideString& text, std::int32_t sourceOffset,
                                          std::int32_t& sourceLen, TBlob* blob, std::int32_t destOffset,
                                          std::int32_t& destLen, bool ignore, bool setUnicode) {
  PrepareTextBlob(blob, true, setUnicode);
  sourceLen = static_cast<std::int32_t>(text.size()) - sourceOffset;
  return WriteToBlob(reinterpret_cast<const Byte*>(text.data()), sourceOffset, sourceLen, blob, destOffset, destLen,
                     ignore, csStringTruncated, 2);
}

// Meant for targets of a fixed size, where the blob must have exactly destLen bytes. An empty blob
// counts as a zero value and succeeds. A different size is csInvalidBlobValue; with ignore the
// common part is stored, so a 10-byte blob read into 16 bytes leaves the last 6 as they were.
TConvertStatus BlobToFixedBytes(TBlob* blob, void* dest, std::int32_t destLen, bool ignore) {
  CheckBlob(blob);
  const std::int64_t n = blob->GetSize();
  if (n == 0) {
    std::memset(dest, 0, static_cast<std::size_t>(std::max<std::int32_t>(destLen, 0)));
    return csSuccess;
  }
  if (n == destLen) {
    blob->Read(0, n, dest);
    return csSuccess;
  }
  // A blob's Read of 0 bytes reads to its end: nothing is read then.
  const std::int64_t fits = std::min<std::int64_t>(n, std::max<std::int32_t>(destLen, 0));
  if (ignore && fits > 0) blob->Read(0, fits, dest);
  return csInvalidBlobValue;
}

namespace {
// Does for a blob source what FitBytes does for memory, taking the full length from the blob. The
// size is capped to the 32-bit range before the offset is taken off.
TConvertStatus BlobPieceCount(TBlob* blob, std::int32_t sourceOffset, std::int32_t& sourceLen,
                              std::int32_t destOffset, std::int32_t destLen, std::int32_t& count) {
  CheckBlob(blob);
  sourceLen = static_cast<std::int32_t>(std::min<std::int64_t>(blob->GetSize(), INT32_MAX)) - sourceOffset;
  if (sourceLen < 0) sourceLen = 0;
  const std::int32_t available = std::max<std::int32_t>(destLen - destOffset, 0);
  if (sourceLen > available) {
    count = available;
    return csBinaryTruncated;
  }
  count = sourceLen;
  return csSuccess;
}
}  // namespace

TConvertStatus CopyBlobPiece(TBlob* blob, std::int32_t sourceOffset, std::int32_t& sourceLen, void* dest,
                             std::int32_t destOffset, std::int32_t& destLen, bool ignore) {
  std::int32_t count;
  TConvertStatus status = BlobPieceCount(blob, sourceOffset, sourceLen, destOffset, destLen, count);
  if (status != csSuccess && !ignore) return status;
  // No room reads nothing (a blob's Read of 0 bytes reads to its end).
  if (count > 0) count = static_cast<std::int32_t>(blob->Read(sourceOffset, count, static_cast<Byte*>(dest) + destOffset));
  // count is by now what Read returned, so destLen reports the bytes delivered and not the bytes
  // asked for.
  destLen = destOffset + count;
  return status;
}

// The target starts with a two-byte length word and the data follows it. destOffset and destLen
// count data bytes alone, so the buffer needs two bytes more than destLen.
TConvertStatus CopyBlobPieceToVarBytes(TBlob* blob, std::int32_t sourceOffset, std::int32_t& sourceLen,
                                       void* dest, std::int32_t destOffset, std::int32_t& destLen, bool ignore) {
  std::int32_t count;
  TConvertStatus status = BlobPieceCount(blob, sourceOffset, sourceLen, destOffset, destLen, count);
  if (status != csSuccess && !ignore) return status;
  Byte* d = static_cast<Byte*>(dest);
  if (count > 0) count = static_cast<std::int32_t>(blob->Read(sourceOffset, count, d + 2 + destOffset));
  destLen = destOffset + count;
  // The word covers the value so far, earlier pieces included: with destOffset 4 and 3 new bytes
  // it becomes 7. That is why it is rewritten with each piece.
  const std::uint16_t w = static_cast<std::uint16_t>(destLen);
  std::memcpy(d, &w, 2);
  return status;
}

TConvertStatus CopyBlobPieceToHeap(TStringHeap* heap, TBlob* blob, std::int32_t sourceOffset,
                                   std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                   std::int32_t& destLen, bool ignore) {
  std::int32_t count;
  TConvertStatus status = BlobPieceCount(blob, sourceOffset, sourceLen, destOffset, destLen, count);
  if (status != csSuccess && !ignore) return status;
  // Sized for the data alone: unlike CopyBytesPieceToHeap, no zero byte follows it.
  Byte* buf = ReplaceHeapBuffer(heap, destSlot, destOffset + count, destOffset);
  if (count > 0) blob->Read(sourceOffset, count, buf + destOffset);
  destLen = destOffset + count;
  return status;
}

TConvertStatus CopyBlobPieceToHeapVar(TStringHeap* heap, TBlob* blob, std::int32_t sourceOffset,
                                      std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                      std::int32_t& destLen, bool ignore) {
  std::int32_t count;
  TConvertStatus status = BlobPieceCount(blob, sourceOffset, sourceLen, destOffset, destLen, count);
  if (status != csSuccess && !ignore) return status;
  // Two bytes are added for the length word in front of the data. The old word is not copied,
  // since the new total is stored below.
  Byte* buf = ReplaceHeapBuffer(heap, destSlot, destOffset + count + 2, destOffset + 2, 2);
  if (count > 0) blob->Read(sourceOffset, count, buf + 2 + destOffset);
  destLen = destOffset + count;
  const std::uint16_t w = static_cast<std::uint16_t>(destLen);
  std::memcpy(buf, &w, 2);
  return status;
}

// Produces the piece as a text for a later conversion step. A cut text is delivered together with
// csStringTruncated, and the caller decides whether to use it; sourceLen still gives the full rest
// of the blob from the offset on.
TConvertStatus BlobToAnsiText(TBlob* blob, std::int32_t& sourceOffset, std::int32_t& sourceLen,
                              std::int32_t destOffset, std::int32_t destLen, std::string& text) {
  CheckBlob(blob);
  if (blob->IsUnicode()) AssertionFailed("Blob holds UTF-16 text");
  sourceLen = static_cast<std::int32_t>(std::min<std::int64_t>(blob->GetSize(), INT32_MAX)) - sourceOffset;
  if (sourceLen < 0) sourceLen = 0;
  const std::int32_t room = destLen - destOffset;
  TConvertStatus status = csSuccess;
  std::int32_t count = sourceLen;
  // A room of exactly -1, as from destLen -1 with destOffset 0, means no limit. Any other room
  // smaller than the piece cuts it, a negative one down to nothing.
  if (room != -1 && room < sourceLen) {
    count = std::max<std::int32_t>(room, 0);
    status = csStringTruncated;
  }
  text.resize(static_cast<std::size_t>(count));
  if (count > 0) text.resize(static_cast<std::size_t>(blob->Read(sourceOffset, count, &text[0])));
  // The text now begins at the requested piece, so the offset is already used up. Without the
  // reset the caller's next copy step would skip the same characters again.
  sourceOffset = 0;
  return status;
}

// Works like BlobToAnsiText with lengths and offsets in UTF-16 units. With checkUnicode false the
// bytes of a blob of the other kind are taken as UTF-16 just as they are.
TConvertStatus BlobToWideText(TBlob* blob, std::int32_t& sourceOffset, std::int32_t& sourceLen,
                              std::int32_t destOffset, std::int32_t destLen, WideString& text, bool checkUnicode) {
  CheckBlob(blob);
  if (checkUnicode && !blob->IsUnicode()) AssertionFailed("Blob does not hold UTF-16 text");
  // Half the byte size, rounded down: a blob of 7 bytes counts as 3 units and its last byte is not
  // read.
  sourceLen = static_cast<std::int32_t>(std::min<std::int64_t>(blob->GetSize() / 2, INT32_MAX)) - sourceOffset;
  if (sourceLen < 0) sourceLen = 0;
  const std::int32_t room = destLen - destOffset;
  TConvertStatus status = csSuccess;
  std::int32_t count = sourceLen;
  if (room != -1 && room < sourceLen) {
    count = std::max<std::int32_t>(room, 0);
    status = csStringTruncated;
  }
  text.resize(static_cast<std::size_t>(count));
  if (count > 0)
    text.resize(static_cast<std::size_t>(blob->Read(static_cast<std::int64_t>(sourceOffset) * 2,
                                                    static_cast<std::int64_t>(count) * 2, &text[0]) / 2));
  sourceOffset = 0;
  return status;
}

// Leaves the handling of the blob's text kind to GetAsWideString, so there is no mode check as in
// BlobToWideText. Reading in parts is not supported: whole must be true.
TConvertStatus BlobToWideString(TBlob* blob, std::int32_t& sourceLen, WideString& text, bool whole) {
  CheckBlob(blob);
  if (!whole) AssertionFailed("Only whole blob values are read as text");
  text = blob->GetAsWideString();
  sourceLen = static_cast<std::int32_t>(text.size());
  return csSuccess;
}

TConvertStatus BlobToString(TBlob* blob, std::int32_t& sourceLen, std::string& text, bool whole) {
  CheckBlob(blob);
  if (!whole) AssertionFailed("Only whole blob values are read as text");
  text = blob->GetAsString();
  sourceLen = static_cast<std::int32_t>(text.size());
  return csSuccess;
}

// ---------------- Bytes and text ----------------
void BytesToAnsiText(const void* source, std::int32_t& len, std::string& text) {
  // Zero bytes at the end are taken as padding of a fixed-size value and dropped, while zeros in
  // the middle stay. Bytes 41 42 00 00 with len 4 give "AB" and len 2.
  const char* s = static_cast<const char*>(source);
  while (len > 0 && s[len - 1] == 0) --len;
  text.assign(s, static_cast<std::size_t>(std::max<std::int32_t>(len, 0)));
}

// len goes in as a byte count and comes out as the number of UTF-16 units left after the zero
// padding is removed.
void BytesToWideText(const void* source, std::int32_t& len, WideString& text) {
  text.clear();
  if (len <= 0) {
    len = 0;
    return;
  }
  const Byte* b = static_cast<const Byte*>(source);
  // An odd byte count rounds up, so 5 bytes make 3 units, the last one holding a single byte.
  std::int32_t chars = (len + 1) / 2;
  text.resize(static_cast<std::size_t>(chars));
  std::memcpy(&text[0], b, static_cast<std::size_t>(len));
  // Sets the last unit from its one byte by value, so that it does not depend on the byte order of
  // the machine.
  if (len % 2 == 1) text[static_cast<std::size_t>(chars - 1)] = b[len - 1];
  // A non-zero odd byte ends the text, so there is no padding to strip. Otherwise trailing zero
  // units go: bytes 41 00 42 00 00 leave 2 units on a little-endian machine.
  if (!(len % 2 == 1 && b[len - 1] != 0))
    while (!text.empty() && text.back() == 0) text.pop_back();
  len = static_cast<std::int32_t>(text.size());
}

// The length word decides where the text ends, so trailing zeros are kept, unlike in
// BytesToAnsiText. The word is read with memcpy because the buffer need not be aligned.
void VarBytesToAnsiText(const void* varBytes, std::string& text, std::int32_t& len) {
  std::uint16_t w;
  std::memcpy(&w, varBytes, 2);
  len = w;
  text.assign(static_cast<const char*>(varBytes) + 2, w);
}

void VarBytesToWideText(const void* varBytes, WideString& text, std::int32_t& len) {
  std::uint16_t w;
  std::memcpy(&w, varBytes, 2);
  const Byte* b = static_cast<const Byte*>(varBytes) + 2;
  // Rounding up gives an odd last byte a unit of its own. Zeros are not stripped here, and a
  // length word of 0 yields an empty text without touching any unit.
  text.assign((w + 1u) / 2, u'\0');
  if (w > 0) std::memcpy(&text[0], b, w);
  if (w % 2 == 1) text.back() = b[w - 1];
  len = static_cast<std::int32_t>(text.size());
}

// Copies raw bytes without a terminator. With ignore and no room at all, count is 0 and destLen
// comes back as destOffset.
TConvertStatus CopyBytesPiece(const void* source, std::int32_t sourceOffset, std::int32_t& sourceLen, void* dest,
                              std::int32_t destOffset, std::int32_t& destLen, bool ignore) {
  std::int32_t count;
  TConvertStatus status = FitBytes(sourceOffset, sourceLen, destOffset, destLen, ignore, count);
  if (status != csSuccess && !ignore) return status;
  std::memmove(static_cast<Byte*>(dest) + destOffset, static_cast<const Byte*>(source) + sourceOffset,
               static_cast<std::size_t>(count));
  destLen = destOffset + count;
  return status;
}

TConvertStatus CopyBytesPieceToVarBytes(const void* source, std::int32_t sourceOffset, std::int32_t& sourceLen,
                                        void* dest, std::int32_t destOffset, std::int32_t& destLen, bool ignore) {
  std::int32_t count;
  TConvertStatus status = FitBytes(sourceOffset, sourceLen, destOffset, destLen, ignore, count);
  if (status != csSuccess && !ignore) return status;
  Byte* d = static_cast<Byte*>(dest);
  // The data goes behind the two-byte length word, which destOffset does not include.
  std::memmove(d + 2 + destOffset, static_cast<const Byte*>(source) + sourceOffset, static_cast<std::size_t>(count));
  destLen = destOffset + count;
  const std::uint16_t w = static_cast<std::uint16_t>(destLen);
  std::memcpy(d, &w, 2);
  return status;
}

TConvertStatus CopyBytesPieceToHeap(TStringHeap* heap, const void* source, std::int32_t sourceOffset,
                                    std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                    std::int32_t& destLen, bool ignore) {
  std::int32_t count;
  TConvertStatus status = FitBytes(sourceOffset, sourceLen, destOffset, destLen, ignore, count);
  if (status != csSuccess && !ignore) return status;
  // One byte more than the data is allocated for a closing zero, so the buffer can also be read as
  // text. destLen does not count it.
  Byte* buf = ReplaceHeapBuffer(heap, destSlot, destOffset + count + 1, destOffset);
  std::memcpy(buf + destOffset, static_cast<const Byte*>(source) + sourceOffset, static_cast<std::size_t>(count));
  buf[destOffset + count] = 0;
  destLen = destOffset + count;
  return status;
}

TConvertStatus CopyBytesPieceToHeap(TStringHeap* heap, const void* source, std::int32_t& sourceLen,
                                    void* destSlot, std::int32_t& destLen, bool ignore) {
  return CopyBytesPieceToHeap(heap, source, 0, sourceLen, destSlot, 0, destLen, ignore);
}

TConvertStatus CopyVarBytesPieceToHeap(TStringHeap* heap, const void* source, std::int32_t sourceOffset,
                                       std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                       std::int32_t& destLen, bool ignore) {
  std::int32_t count;
  TConvertStatus status = FitBytes(sourceOffset, sourceLen, destOffset, destLen, ignore, count);
  if (status != csSuccess && !ignore) return status;
  // Here the extra space is the two-byte length word in front, and no closing zero is added.
  Byte* buf = ReplaceHeapBuffer(heap, destSlot, destOffset + count + 2, destOffset + 2, 2);
  std::memcpy(buf + 2 + destOffset, static_cast<const Byte*>(source) + sourceOffset, static_cast<std::size_t>(count));
  destLen = destOffset + count;
  const std::uint16_t w = static_cast<std::uint16_t>(destLen);
  std::memcpy(buf, &w, 2);
  return status;
}

TConvertStatus CopyVarBytesPieceToHeap(TStringHeap* heap, const void* source, std::int32_t& sourceLen,
                                       void* destSlot, std::int32_t& destLen, bool ignore) {
  return CopyVarBytesPieceToHeap(heap, source, 0, sourceLen, destSlot, 0, destLen, ignore);
}

// For targets whose length must match the source exactly. A mismatch is csInvalidBinaryValue in
// both directions; with ignore the common leading part is stored, and a longer target keeps its
// old bytes after it.
TConvertStatus CopyFixedBytes(const void* source, std::int32_t sourceLen, void* dest, std::int32_t destLen,
                              bool ignore) {
  if (sourceLen == destLen) {
    std::memmove(dest, source, static_cast<std::size_t>(std::max<std::int32_t>(sourceLen, 0)));
    return csSuccess;
  }
  if (ignore)
    std::memmove(dest, source, static_cast<std::size_t>(std::max<std::int32_t>(std::min(sourceLen, destLen), 0)));
  return csInvalidBinaryValue;
}

TConvertStatus CopyVarBytesFixed(const void* varBytes, void* dest, std::int32_t destLen, bool ignore) {
  std::uint16_t w;
  std::memcpy(&w, varBytes, 2);
  // The length word supplies the source length that has to match destLen.
  return CopyFixedBytes(static_cast<const Byte*>(varBytes) + 2, w, dest, destLen, ignore);
}

void BytesToByteString(std::string& text, const void* source, std::int32_t count) {
  text.assign(static_cast<const char*>(source), static_cast<std::size_t>(std::max<std::int32_t>(count, 0)));
}

void BytesPtrToByteString(std::string& text, const void* sourceSlot, std::int32_t count) {
  // The slot holds a pointer to the bytes, as heap-based values do, so it is followed once before
  // copying.
  BytesToByteString(text, *static_cast<const void* const*>(sourceSlot), count);
}

// count is in UTF-16 units, not bytes; a negative one gives an empty text.
void WideCharsToString(WideString& text, const WideChar* source, std::int32_t count) {
  text.assign(source, static_cast<std::size_t>(std::max<std::int32_t>(count, 0)));
}

void WideCharsPtrToString(WideString& text, const void* sourceSlot, std::int32_t count) {
  WideCharsToString(text, *static_cast<const WideChar* const*>(sourceSlot), count);
}

// ---------------- Text pieces ----------------
TConvertStatus CopyStrPiece(const char* source, std::int32_t sourceOffset, std::int32_t& sourceLen, char* dest,
                            std::int32_t destOffset, std::int32_t& destLen, bool ignore) {
  return CopyPiece(source, sourceOffset, sourceLen, dest, destOffset, destLen, ignore);
}

TConvertStatus CopyWideStrPiece(const WideChar* source, std::int32_t sourceOffset, std::int32_t& sourceLen,
                                WideChar* dest, std::int32_t destOffset, std::int32_t& destLen, bool ignore) {
  return CopyPiece(source, sourceOffset, sourceLen, dest, destOffset, destLen, ignore);
}

TConvertStatus CopyStrPieceToHeap(TStringHeap* heap, const char* source, std::int32_t sourceOffset,
                                  std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                  std::int32_t& destLen, bool ignore) {
  return CopyPieceToHeap(heap, source, sourceOffset, sourceLen, destSlot, destOffset, destLen, ignore);
}

TConvertStatus CopyWideStrPieceToHeap(TStringHeap* heap, const WideChar* source, std::int32_t sourceOffset,
                                      std::int32_t& sourceLen, void* destSlot, std::int32_t destOffset,
                                      std::int32_t& destLen, bool ignore) {
  return CopyPieceToHeap(heap, source, sourceOffset, sourceLen, destSlot, destOffset, destLen, ignore);
}

// ---------------- Variants ----------------
TConvertStatus VariantDataPointer(const Variant& value, const void*& data, std::int32_t& size) {
  data = nullptr;
  size = 0;
  const TVarType t = value.VarType();
  if (t & varArray) {
    const TVarArrayData* a = value.ArrayRef();
    if (a == nullptr) return csSuccess;
    data = a->ElementType == varByte ? static_cast<const void*>(a->Bytes.data())
                                     : static_cast<const void*>(a->Items.data());
    // The size is the element count of the first dimension: a byte array of 20 elements gives 20.
    size = a->Bounds.empty() ? 0 : a->Bounds[0].ElementCount;
    return csSuccess;
  }
  // Inline payloads sit at the start of the value union, right after the
  // (padded) type code.
  const Byte* inlineData = reinterpret_cast<const Byte*>(&value) + 8;
  switch (t) {
    case varEmpty:
    case varNull: return csSuccess;
    case varSmallint:
    case varWord: data = inlineData; size = 2; return csSuccess;
    case varInteger:
    case varSingle:
    case varLongWord: data = inlineData; size = 4; return csSuccess;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64: data = inlineData; size = 8; return csSuccess;
    case varBoolean:
    case varShortInt:
    case varByte: data = inlineData; size = 1; return csSuccess;
    case varUString:
    case varOleStr: {
      const WideString* w = value.WideRef();
      data = w->c_str();
      // Text sizes are in bytes and include the terminator: 3 characters give 8 here and 4 for a
      // varString.
      size = static_cast<std::int32_t>(w->size() * 2 + 2);
      return csSuccess;
    }
    case varString: {
      const std::string* s = value.StrRef();
      data = s->c_str();
      size = static_cast<std::int32_t>(s->size() + 1);
      return csSuccess;
    }
    default: return csInvalidDataMapping;
  }
}

TVariantObject& VariantObjectFromSlot(void* slot) {
  void* handle = *static_cast<void**>(slot);
  // The checked cast turns a handle of another class into null, so it is reported in the same way
  // as an empty slot. The reference returned is to the shared object itself, which lets
  // WriteVariantTarget change it in place.
  auto* obj = handle ? dynamic_cast<TVariantObject*>(TSharedObject::FromHandle(handle)) : nullptr;
  if (obj == nullptr) AssertionFailed("Variant object is not assigned");
  return *obj;
}

// ---------------- Target writers ----------------
TConvertStatus WriteTextTarget(TConvertInfo& ci, TDataType target, const std::string& text) {
  // Starts as the full length; the copier called below reduces it to what was left from the start
  // position.
  ci.SourceLen = static_cast<std::int32_t>(text.size());
  // A later piece of the text goes on where the last one stopped.
  const std::int32_t from = std::min(std::max(ci.SourceOffset, 0), ci.SourceLen);
  switch (target) {
    case dtString:
      return CopyStrPiece(text.c_str(), from, ci.SourceLen, static_cast<char*>(ci.Dest), ci.DestOffset, ci.DestLen,
                          ci.IgnoreConvertErrors);
    case dtExtString:
      return CopyStrPieceToHeap(ci.StringHeap, text.c_str(), from, ci.SourceLen, ci.Dest, ci.DestOffset, ci.DestLen,
                                ci.IgnoreConvertErrors);
    default: {
      // Number and date texts are ASCII: one UTF-16 unit per character.
      WideString w(text.begin(), text.end());
      // Going through unsigned char keeps a byte of 80 hex or more from being sign-extended where
      // char is signed: E9 becomes 00E9 and not FFE9.
      for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<unsigned char>(text[i]);
      if (target == dtWideString)
        return CopyWideStrPiece(w.c_str(), from, ci.SourceLen, static_cast<WideChar*>(ci.Dest), ci.DestOffset,
                                ci.DestLen, ci.IgnoreConvertErrors);
      return CopyWideStrPieceToHeap(ci.StringHeap, w.c_str(), from, ci.SourceLen, ci.Dest, ci.DestOffset, ci.DestLen,
                                    ci.IgnoreConvertErrors);
    }
  }
}

TConvertStatus WriteMemoTarget(TConvertInfo& ci, TDataType target, const std::string& text) {
  // A missing blob is not tested here; the memo copiers check it before anything is written.
  TBlob* blob = BlobFromSlot(ci.Dest);
  if (target == dtMemo)
    return CopyStrPieceToMemo(text, ci.SourceOffset, ci.SourceLen, blob, ci.DestOffset, ci.DestLen,
                              ci.IgnoreConvertErrors);
  WideString w(text.size(), u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) w[i] = static_cast<unsigned char>(text[i]);
  // The last argument marks an empty blob as UTF-16, so that later wide pieces and readers accept
  // it.
  return CopyWideStrPieceToWideMemo(w, ci.SourceOffset, ci.SourceLen, blob, ci.DestOffset, ci.DestLen,
                                    ci.IgnoreConvertErrors, true);
}

TConvertStatus WriteRawBytesTarget(TConvertInfo& ci, TDataType target, const void* data, std::int32_t n) {
  // The value is written whole from the start: the source and destination offsets of the record
  // play no part in this routine.
  ci.SourceLen = n;
  switch (target) {
    case dtBytes:
    case dtVarBytes: {
      Byte* d = static_cast<Byte*>(ci.Dest);
      std::int32_t count = n;
      TConvertStatus status = csSuccess;
      // DestLen counts data bytes for both kinds; a dtVarBytes buffer has its length word in
      // addition.
      if (ci.DestLen < n) {
        status = csBinaryTruncated;
        if (!ci.IgnoreConvertErrors) return status;
        count = std::max<std::int32_t>(ci.DestLen, 0);
      }
      if (target == dtVarBytes) {
        const std::uint16_t w = static_cast<std::uint16_t>(count);
        std::memcpy(d, &w, 2);
        d += 2;
      }
      std::memcpy(d, data, static_cast<std::size_t>(count));
      // The length written, as every bytes copier reports it: a caller that
      // takes DestLen's capacity for the value's length reads past it.
      ci.DestLen = count;
      return status;
    }
    case dtExtBytes:
      return CopyBytesPieceToHeap(ci.StringHeap, data, 0, ci.SourceLen, ci.Dest, 0, ci.DestLen,
                                  ci.IgnoreConvertErrors);
    case dtExtVarBytes: {
      // A local copy takes the resulting length, so the record's DestLen keeps the capacity. The
      // length of the value stands in the buffer's first two bytes.
      std::int32_t destLen = ci.DestLen;
      return CopyVarBytesPieceToHeap(ci.StringHeap, data, 0, ci.SourceLen, ci.Dest, 0, destLen,
                                     ci.IgnoreConvertErrors);
    }
    default: {
      // As above, the record keeps its capacity; a DestLen of 0 or less sets no limit for the
      // blob.
      std::int32_t destLen = ci.DestLen;
      return CopyPieceToBlob(data, 0, ci.SourceLen, BlobFromSlot(ci.Dest), 0, destLen, ci.IgnoreConvertErrors);
    }
  }
}

TConvertStatus WriteVariantTarget(TConvertInfo& ci, const Variant& value) {
  // The value inside the shared object is replaced while the slot keeps its handle. A variant
  // takes a value of any type, so there is no truncation or range status to report.
  VariantObjectFromSlot(ci.Dest).Value = value;
  return csSuccess;
}

}  // namespace TDataConverters
