// The SSH wire encoding of key files (RFC 4251 section 5): a bounded reader
// of uint32 values, strings and mpints over a byte array, and the matching
// writers.
//
// Guarantees: the reader never reads outside its array; a field that runs
// past the end raises EQsError seUnexpectedEOP, a negative mpint
// seBrokenKey. The writers append to the given array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsBigInteger.h"
#include "rtl/RtlTypes.h"

namespace QsSSHWire {

class TReader {
 public:
  // data must outlive the reader.
  explicit TReader(const TBytes& data) : Data(data) {}
  std::uint32_t ReadUInt32() {
    if (Left() < 4) QsUtils::RaiseError(seUnexpectedEOP);
    const std::uint32_t v = QsConsts::ReadUInt32BE(Data.data(), Pos);
    Pos += 4;
    return v;
  }
  // count raw octets.
  TBytes ReadRaw(std::size_t count) {
    if (Left() < count) QsUtils::RaiseError(seUnexpectedEOP);
    TBytes out(Data.begin() + static_cast<std::ptrdiff_t>(Pos),
               Data.begin() + static_cast<std::ptrdiff_t>(Pos + count));
    Pos += count;
    return out;
  }
  TBytes ReadString() { return ReadRaw(ReadUInt32()); }
  std::string ReadText() {
    const TBytes b = ReadString();
    return std::string(b.begin(), b.end());
  }
  // A non-negative mpint (a negative one is a broken key).
  std::unique_ptr<TBigInteger> ReadMPInt() {
    const TBytes bytes = ReadString();
    if (!bytes.empty() && (bytes[0] & 0x80)) QsUtils::RaiseError(seBrokenKey);
    return TBigInteger::CreateFromBytes(bytes.empty() ? TBytes(1, 0) : bytes);
  }
  std::size_t Left() const { return Data.size() - Pos; }

 private:
  const TBytes& Data;
  std::size_t Pos = 0;
};

inline void WriteUInt32(TBytes& out, std::uint32_t v) {
  Byte b[4];
  QsConsts::WriteUInt32BE(v, b, 0);
  out.insert(out.end(), b, b + 4);
}

inline void WriteString(TBytes& out, const TBytes& data) {
  WriteUInt32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

inline void WriteText(TBytes& out, const std::string& text) { WriteString(out, TBytes(text.begin(), text.end())); }

}  // namespace QsSSHWire
