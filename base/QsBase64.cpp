// Base64 encoder and decoder (see QsBase64.h).
#include "base/QsBase64.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "rtl/Exceptions.h"

namespace {

// The position of a character is its 6-bit value; the encoder indexes this text and the decode
// table is its inverse.
constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr signed char NotInAlphabet = -1;

struct TDecodeTable {
  // Covers 7-bit characters only, so a byte must be checked to be below 128 before it is used as
  // an index.
  signed char Value[128];
  constexpr TDecodeTable() : Value() {
    // Every entry is marked first because 0 is a real value, that of 'A'.
    for (int i = 0; i < 128; ++i) Value[i] = NotInAlphabet;
    for (int i = 0; i < 64; ++i) Value[static_cast<unsigned char>(Alphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr TDecodeTable DecodeTable;

// Each started group of three bytes takes four characters: 1 and 3 bytes give 4, 4 bytes give 8.
inline int EncodedLength(int count) { return (count + 2) / 3 * 4; }

void EncodeCore(const Byte* src, int count, Byte* dst) {
  int i = 0, o = 0;
  for (; i + 3 <= count; i += 3, o += 4) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes: 4D 61 6E gives 19,
    // 22, 5 and 46, the text "TWFu".
    std::uint32_t v = static_cast<std::uint32_t>(src[i]) << 16 | static_cast<std::uint32_t>(src[i + 1]) << 8 | src[i + 2];
    dst[o] = static_cast<Byte>(Alphabet[v >> 18]);
    dst[o + 1] = static_cast<Byte>(Alphabet[(v >> 12) & 63]);
    dst[o + 2] = static_cast<Byte>(Alphabet[(v >> 6) & 63]);
    dst[o + 3] = static_cast<Byte>(Alphabet[v & 63]);
  }
  // One or two bytes left over are filled up with zero bits and the group with '=': 4D gives
  // "TQ==", 4D 61 gives "TWE=".
  int rest = count - i;
  if (rest == 1) {
    std::uint32_t v = static_cast<std::uint32_t>(src[i]) << 16;
    dst[o] = static_cast<Byte>(Alphabet[v >> 18]);
    dst[o + 1] = static_cast<Byte>(Alphabet[(v >> 12) & 63]);
    dst[o + 2] = '=';
    dst[o + 3] = '=';
  } else if (rest == 2) {
    std::uint32_t v = static_cast<std::uint32_t>(src[i]) << 16 | static_cast<std::uint32_t>(src[i + 1]) << 8;
    dst[o] = static_cast<Byte>(Alphabet[v >> 18]);
    dst[o + 1] = static_cast<Byte>(Alphabet[(v >> 12) & 63]);
    dst[o + 2] = static_cast<Byte>(Alphabet[(v >> 6) & 63]);
    dst[o + 3] = '=';
  }
}

[[noreturn]] void InvalidArguments() { throw Exception("Invalid input arguments"); }

void CheckRange(const TBytes& bytes, int offset, int count) {
  // The signs are tested first and the sum is formed in size_t, so two large ints cannot overflow
  // it.
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > bytes.size())
    InvalidArguments();
}

void CheckStreams(TStream* source, TStream* dest) {
  // One stream cannot serve as both ends, since reading and writing would move the same position.
  if (!source || !dest || source == dest) InvalidArguments();
}

}  // namespace

TBytes TBase64::Encode(const TBytes& data) { return EncodeRange(data, 0, static_cast<int>(data.size())); }

TBytes TBase64::EncodeRange(const TBytes& data, int offset, int count) {
  CheckRange(data, offset, count);
  TBytes out(static_cast<std::size_t>(EncodedLength(count)));
  int written = 0;
  EncodeBuffer(data, offset, count, out, 0, written);
  return out;
}

void TBase64::EncodeBuffer(const TBytes& data, int offset, int count, TBytes& dest, int destOffset, int& written) {
  CheckRange(data, offset, count);
  written = EncodedLength(count);
  // The destination is not resized: it must already hold the encoded length from destOffset on, or
  // the call raises before any character is stored.
  CheckRange(dest, destOffset, written);
  if (count > 0) EncodeCore(data.data() + offset, count, dest.data() + destOffset);
}

void TBase64::EncodeStream(TStream* source, TStream* dest) {
  CheckStreams(source, dest);
  // Each chunk is encoded on its own, so ChunkSize has to be a multiple of 3; otherwise padding
  // would appear in the middle of the text.
  std::vector<Byte> in(ChunkSize), out(EncodedChunkSize);
  std::int64_t remaining = source->GetSize() - source->GetPosition();
  while (remaining > 0) {
    int want = static_cast<int>(std::min<std::int64_t>(remaining, ChunkSize));
    int got = static_cast<int>(source->Read(in.data(), want));
    if (got <= 0) break;  // the source ended before its size said
    EncodeCore(in.data(), got, out.data());
    dest->WriteBuffer(out.data(), EncodedLength(got));
    remaining -= got;
  }
}

// On entry, finished tells whether the input ends here; a '=' sets it as well. It decides what
// happens to an incomplete last group. For "TWFuTW" the result is 4 bytes when finished, otherwise
// 3 bytes, with 2 characters reported as unconsumed.
void TBase64::DecodeCore(const Byte* text, int count, Byte* dest, int destCapacity, int& written, int& unconsumed,
                         bool& finished) {
  std::uint32_t bits = 0;
  int pendingBits = 0;
  int produced = 0;       // bytes written so far
  int groupChars = 0;     // alphabet characters in the current group
  int completeBytes = 0;  // bytes of complete groups
  int afterGroup = 0;     // input index after the last complete group
  for (int i = 0; i < count; ++i) {
    Byte c = text[i];
    if (c == '=') {
      finished = true;
      break;
    }
    // Characters outside the alphabet, such as line breaks, are skipped and do not count towards a
    // group.
    if (c >= 128 || DecodeTable.Value[c] == NotInAlphabet) continue;
    bits = bits << 6 | static_cast<std::uint32_t>(DecodeTable.Value[c]);
    pendingBits += 6;
    // A byte is ready once 8 bits are pending. For "TWFu" the second character completes 4D and
    // leaves 4 bits, the third completes 61 and leaves 2, and the fourth completes 6E.
    if (pendingBits >= 8) {
      pendingBits -= 8;
      if (produced >= destCapacity) InvalidArguments();
      dest[produced++] = static_cast<Byte>(bits >> pendingBits);
      // Drops the bits already written, so the accumulator stays small however long the input is.
      bits &= (1u << pendingBits) - 1;
    }
    if (++groupChars == 4) {
      groupChars = 0;
      completeBytes = produced;
      afterGroup = i + 1;
    }
  }
  // Bytes of an incomplete group may already lie in dest, but they are left out of written,
  // because the caller passes their characters in again.
  written = finished ? produced : completeBytes;
  unconsumed = count - afterGroup;
}

void TBase64::DecodeBuffer(const TBytes& text, int offset, int count, TBytes& dest, int destOffset, int& written,
                           int& unconsumed, bool& finished) {
  CheckRange(text, offset, count);
  if (destOffset < 0 || static_cast<std::size_t>(destOffset) > dest.size()) InvalidArguments();
  DecodeCore(text.data() + offset, count, dest.data() + destOffset, static_cast<int>(dest.size()) - destOffset,
             written, unconsumed, finished);
}

TBytes TBase64::Decode(const TBytes& text) { return DecodeRange(text, 0, static_cast<int>(text.size())); }

TBytes TBase64::DecodeRange(const TBytes& text, int offset, int count) {
  CheckRange(text, offset, count);
  // An upper bound at 6 bits per character; padding and skipped characters make the real length
  // smaller, hence the resize below.
  TBytes out(static_cast<std::size_t>(count) * 3 / 4);
  int written = 0, unconsumed = 0;
  // The range is the whole input, so the bytes of an unpadded last group are kept.
  bool finished = true;
  DecodeBuffer(text, offset, count, out, 0, written, unconsumed, finished);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

void TBase64::DecodeStream(TStream* source, TStream* dest) {
  CheckStreams(source, dest);
  // The alphabet characters of a group cut by the chunk boundary (at most
  // three) are carried to the front of the next chunk instead of re-reading
  // them, so every chunk consumes new input, even one holding no complete
  // group.
  std::vector<Byte> in(ChunkSize + 3), out((ChunkSize + 3) / 4 * 3 + 3);
  int carried = 0;
  for (;;) {
    std::int64_t remaining = source->GetSize() - source->GetPosition();
    if (remaining <= 0 && carried == 0) break;
    // A remainder of exactly ChunkSize is not yet the last chunk; the next round then finds
    // nothing left and either stops or decodes the carried characters as the end.
    bool last = remaining < ChunkSize;
    int want = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(remaining, 0), ChunkSize));
    int got = want > 0 ? static_cast<int>(source->Read(in.data() + carried, want)) : 0;
    if (got < want) last = true;  // the source ended before its size said
    int count = carried + std::max(got, 0);
    int written = 0, unconsumed = 0;
    bool finished = last;
    DecodeCore(in.data(), count, out.data(), static_cast<int>(out.size()), written, unconsumed, finished);
    if (written > 0) dest->WriteBuffer(out.data(), written);
    // A '=' ends the decoding even if the source holds more data.
    if (finished || last) break;
    carried = 0;
    for (int i = count - unconsumed; i < count; ++i) {
      Byte c = in[static_cast<std::size_t>(i)];
      // Moves the characters forward within the same buffer; the write index does not pass the
      // read index, so nothing unread is overwritten.
      if (c < 128 && DecodeTable.Value[c] != NotInAlphabet) in[static_cast<std::size_t>(carried++)] = c;
    }
  }
  // Cuts off old contents of dest that reach beyond the decoded data.
  dest->SetSize(dest->GetPosition());
}
