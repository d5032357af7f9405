// libFuzzer target over the hello-extension readers. The first input octet
// picks the reading side and the message: bit 0 set reads as a server (a
// ClientHello), clear as a client, where bits 1-2 pick ServerHello,
// EncryptedExtensions, CertificateRequest or NewSessionTicket and bit 3
// TLS 1.3 for the write back. The rest is the message body holding one
// extensions block. Whatever is read is copied, written back from the other
// side (a server's key share as groups only, a client's left out, offered
// pre-shared keys left out, so no key is made and no clock is read), read
// again and written again: the second writing must give the same bytes as
// the first. Failures must be EQsError or other run-time exceptions; a
// crash, hang, leak, sanitizer report or a broken round trip is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz_modules.h"
#include "rtl/Exceptions.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsSSLMessages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartTlsModules();
  return 0;
}

namespace {

const TQsHandshakeType ClientReads[] = {htServerHello, htEncryptedExtensions, htCertificateRequest,
                                        htNewSessionTicket};

// A whole message of type around body.
TBytes Frame(TQsHandshakeType type, const Byte* body, std::size_t size) {
  TBytes data{HandshakeTypeCodes[type], static_cast<Byte>(size >> 16), static_cast<Byte>(size >> 8),
              static_cast<Byte>(size)};
  data.insert(data.end(), body, body + size);
  return data;
}

// Makes the list writable without keys or clocks: a server's key share
// goes out in its group-only form, a client's (which always carries key
// data) is left out, and so are the offered tickets.
void PrepareForWriting(TTLSHelloExtensions& list, bool writerIsServer) {
  if (auto* keyShare = list.Find<TTLSKeyShareExtension>()) {
    if (writerIsServer)
      keyShare->GroupOnly = true;
    else
      list.Remove<TTLSKeyShareExtension>();
  }
  if (auto* psk = list.Find<TTLSPreSharedKeyExtension>()) psk->ClearIdentities();
}

// The list written from the writer's side as the body of a message of type.
TBytes WriteBack(TTLSHelloExtensions& list, TQsHandshakeType type, bool writerIsServer, TQsSSLProtocol protocol) {
  PrepareForWriting(list, writerIsServer);
  auto message = THandshakeMessage::CreateForWriting();
  message->Init(type);
  list.WriteExtensions(*message, writerIsServer, protocol);
  const TBytes& data = message->GetData();
  return TBytes(data.begin() + message->GetBodyStart(), data.begin() + message->GetEndPosition());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0x10000) return 0;
  const bool readerIsServer = (data[0] & 1) != 0;
  const TQsHandshakeType type = readerIsServer ? htClientHello : ClientReads[(data[0] >> 1) & 3];
  const TQsSSLProtocol protocol = (data[0] & 8) != 0 && !readerIsServer ? spTls13 : spTls12;
  TTLSHelloExtensions list;
  try {
    const TBytes input = Frame(type, data + 1, size - 1);
    auto message = THandshakeMessage::CreateForReading(input, 0);
    list.ReadExtensions(*message, readerIsServer);
  } catch (const Exception&) {
    return 0;
  }
  // Copies and the renegotiation check take whatever was read.
  TTLSHelloExtensions copy;
  copy.Assign(list);
  if (copy.GetCount() != list.GetCount()) std::abort();
  if (auto* received = list.Find<TTLSRenegotiationIndicationExtension>()) {
    TTLSRenegotiationIndicationExtension own;
    own.IsServerSide = readerIsServer;
    try {
      own.CheckReceived(*received);
    } catch (const Exception&) {
    }
  }
  // Written back by the peer's side, read again, written again.
  TBytes first;
  try {
    first = WriteBack(list, type, !readerIsServer, protocol);
  } catch (const Exception&) {
    return 0;  // e.g. a received value this side never writes
  }
  TTLSHelloExtensions again;
  const TBytes input = Frame(type, first.data(), first.size());
  auto message = THandshakeMessage::CreateForReading(input, 0);
  again.ReadExtensions(*message, readerIsServer);
  if (message->Remaining() != 0) std::abort();
  const TBytes second = WriteBack(again, type, !readerIsServer, protocol);
  // A list whose items were all left out (TLS 1.3 ServerHello or
  // EncryptedExtensions) writes an empty block; read back it is an empty
  // list, which writes nothing.
  const bool bothEmpty = second.empty() && first == TBytes{0, 0};
  if (second != first && !bothEmpty) std::abort();
  return 0;
}
