// libFuzzer target over the TLS handshake-message reader: the input is read
// as a run of handshake messages; each accepted message's body is walked by
// reads that its own bytes choose (fixed-size fields, vectors with their
// length prefixes, skips, reads into a small array), then written back
// through the message writer and parsed again. A refused header or read must
// be an EQsError and a refused read must leave the read position where it
// was; a crash, hang, leak, sanitizer report or broken invariant is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_modules.h"
#include "rtl/Exceptions.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsSSLMessages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartTlsModules();
  return 0;
}

namespace {

// One read chosen by op; the vector reads take their length from the body.
void Step(THandshakeMessage& m, Byte op, TBytes& scratch) {
  switch (op % 10) {
    case 0: m.ReadUInt8(); break;
    case 1: m.ReadUInt16(); break;
    case 2: m.ReadUInt24(); break;
    case 3: m.ReadUInt32(); break;
    case 4: m.ReadUInt64(); break;
    case 5: m.ReadBytes(m.ReadUInt8()); break;
    case 6: m.ReadBytes(m.ReadUInt16()); break;
    case 7: m.ReadBytes(static_cast<int>(m.ReadUInt24())); break;
    case 8: m.ReadInto(scratch, op % 17, m.ReadUInt8() % 24); break;
    default: m.Skip(static_cast<int>(m.ReadUInt8()) - 8); break;
  }
}

void Walk(const TBytes& input, int offset, int& next) {
  THandshakeMessage m(input, offset);
  next = m.GetEndPosition();
  if (m.GetBodyStart() != offset + 4 || m.GetEndPosition() > static_cast<int>(input.size())) std::abort();
  TBytes scratch(32);
  for (int guard = 0; m.Remaining() > 0 && guard < 4096; ++guard) {
    const int before = m.GetReadPosition();
    const Byte op = input[before];
    try {
      Step(m, op, scratch);
    } catch (const EQsError&) {
      // Vector reads consume their prefix first; a plain read never moves.
      if (op % 10 <= 4 && m.GetReadPosition() != before) std::abort();
      if (m.GetReadPosition() < before || m.GetReadPosition() > m.GetEndPosition()) std::abort();
      break;
    }
    if (m.GetReadPosition() <= before || m.GetReadPosition() > m.GetEndPosition()) std::abort();
  }
  // The body written back gives the same message.
  THandshakeMessage w;
  w.Init(m.HandshakeType);
  w.WriteBuffer(input, m.GetBodyStart(), m.GetBodyLength());
  w.Finish();
  THandshakeMessage again(w.GetData(), 0);
  if (again.GetBodyLength() != m.GetBodyLength() || again.HandshakeType != m.HandshakeType) std::abort();
  // Suite and group codes taken from the body resolve or give their "none".
  if (m.GetBodyLength() >= 2) {
    const std::uint16_t code = static_cast<std::uint16_t>(input[m.GetBodyStart()] << 8 | input[m.GetBodyStart() + 1]);
    TCipherSuites::CodeToCipherAlgorithm(code);
    TCipherSuites::CodeToSignatureScheme(code);
    TQsKExNamedGroupType group;
    TCipherSuites::TryCodeToNamedGroup(code, group);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TBytes input(data, data + size);
  int offset = 0;
  while (offset < static_cast<int>(input.size())) {
    int next = offset;
    try {
      Walk(input, offset, next);
    } catch (const EQsError&) {
      break;  // a header running past the data
    }
    if (next <= offset) std::abort();
    offset = next;
  }
  return 0;
}
