// libFuzzer target over the session-ticket opener: arbitrary ticket bytes
// (half of the time behind the right key name) and an arbitrary TLS 1.3
// obfuscated age go through UnsealSessionTicket with fixed ticket keys
// from the key callbacks, and also with the process-wide keys; then a
// session made from the input is sealed, must open to the same session,
// and with any one byte changed must not open. Opening never raises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_modules.h"
#include "tls/QsCipherSuites.h"
#include "tls_service_rig.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartTlsModules();
  return 0;
}

namespace {
const TBytes KeyName(16, 0xA5);
const TBytes Key(32, 0x3C);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || size > 4096) return 0;
  const std::uint8_t mode = data[0];
  const std::uint32_t age = static_cast<std::uint32_t>(data[1]) << 24 | static_cast<std::uint32_t>(data[2]) << 16 |
                            static_cast<std::uint32_t>(data[3]) << 8 | data[4];
  const TBytes body(data + 5, data + size);

  FuzzServiceRig rig(ceServer);
  if (mode & 1) {
    rig.Options.OnGetTicketKeys = [](TObject*, TBytes& n, TBytes& k) {
      n = KeyName;
      k = Key;
    };
    rig.Options.OnFindTicketKey = [](TObject*, const TBytes& n, TBytes& k) { k = n == KeyName ? Key : TBytes(); };
  }

  // Arbitrary bytes: opening answers, never raises.
  TQsNewSessionTicket received;
  received.Ticket = body;
  if ((mode & 2) && received.Ticket.size() >= 16) {
    TBytes name, key;
    rig.Service->GetTicketKeys(name, key);
    std::copy(name.begin(), name.end(), received.Ticket.begin());
  }
  received.Lifetime = (mode & 4) ? age : 0;
  TQsSSLSessionInfo opened;
  try {
    rig.Service->UnsealSessionTicket(received, opened);
  } catch (...) {
    std::abort();
  }

  // A session from the input: sealed, it opens to itself; changed, it does not.
  TQsSSLSessionInfo session;
  session.Protocol = static_cast<TQsSSLProtocol>(body[0] % 5);
  session.CipherAlgorithm = TCipherSuites::CodeToCipherAlgorithm(static_cast<std::uint16_t>(body[1] << 8 | body[2]));
  if (session.CipherAlgorithm == caNone) session.CipherAlgorithm = TCipherSuites::CodeToCipherAlgorithm(0xC02F);
  const std::size_t idLength = std::min<std::size_t>(body.size() - 3, body[0] % 33u);
  session.SessionID.assign(body.begin() + 3, body.begin() + 3 + static_cast<long>(idLength));
  TBytes secret(1 + body[1] % 48u, 0);
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = body[(i + 3) % body.size()];
  session.SetMasterSecret(secret);
  const auto sealed = rig.Service->SealSessionTicket(session);
  if (sealed->Ticket.size() != 192) std::abort();
  TQsNewSessionTicket back;
  back.Ticket = sealed->Ticket;
  TQsSSLSessionInfo restored;
  if (!rig.Service->UnsealSessionTicket(back, restored)) std::abort();
  if (restored.Protocol != session.Protocol || restored.CipherAlgorithm != session.CipherAlgorithm ||
      restored.SessionID != session.SessionID || restored.GetMasterSecret() != session.GetMasterSecret())
    std::abort();
  TQsNewSessionTicket changed;
  changed.Ticket = sealed->Ticket;
  changed.Ticket[age % 192] ^= static_cast<Byte>(1 + mode % 255);
  TQsSSLSessionInfo refused;
  if (rig.Service->UnsealSessionTicket(changed, refused)) std::abort();
  rig.Drain();
  return 0;
}
