// Base64 (RFC 4648 section 4: '+' and '/', '=' padding) over byte arrays,
// ranges of byte arrays and streams.
//
// Encoded text never contains line breaks. Decoding never fails on its
// text: characters outside the alphabet (spaces, line breaks, bytes of 128
// and above) are skipped, the first '=' ends the text, and a truncated last
// group yields what its characters hold. The stream forms work in chunks of
// 65535 bytes and always make progress, whatever the text holds.
#pragma once

#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"

class TBase64 {
 public:
  static constexpr int ChunkSize = 65535;         // source bytes per stream chunk
  static constexpr int EncodedChunkSize = 87380;  // text bytes of one full chunk

  static TBytes Encode(const TBytes& data);
  static TBytes EncodeRange(const TBytes& data, int offset, int count);
  // Writes 4 * ceil(count / 3) characters at dest[destOffset]; the ranges
  // must lie inside the arrays (Exception "Invalid input arguments").
  static void EncodeBuffer(const TBytes& data, int offset, int count, TBytes& dest, int destOffset, int& written);
  // Encodes from source's position to its end.
  static void EncodeStream(TStream* source, TStream* dest);

  static TBytes Decode(const TBytes& text);
  static TBytes DecodeRange(const TBytes& text, int offset, int count);
  // Decodes count bytes of text. written counts the bytes of complete
  // groups, or all bytes produced once finished is set (by a '=' or by the
  // caller beforehand); unconsumed is the number of input bytes after the
  // last complete group. Output beyond dest raises Exception "Invalid input
  // arguments".
  static void DecodeBuffer(const TBytes& text, int offset, int count, TBytes& dest, int destOffset, int& written,
                           int& unconsumed, bool& finished);
  // Decodes from source's position to its end, then cuts dest at its
  // position.
  static void DecodeStream(TStream* source, TStream* dest);

 private:
  static void DecodeCore(const Byte* text, int count, Byte* dest, int destCapacity, int& written, int& unconsumed,
                         bool& finished);
};
