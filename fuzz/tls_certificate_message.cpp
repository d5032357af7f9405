// libFuzzer target over the protocol service's readers of Certificate,
// CertificateRequest and (TLS 1.2) NewSessionTicket bodies. Byte 0 picks
// the reader, the rest is the message body. Every refusal must be an
// alert (EQsAlertError with seInvalidMessage); certificates that were read
// are written back and must read again to the same DER, and then go
// through the peer chain check (anchored in the last of them, so the
// system trust store is not read) with a host name expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_modules.h"
#include "tls/QsLayersCertChain.h"
#include "tls_service_rig.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartTlsModules();
  return 0;
}

namespace {

// A finished message of type holding body, for reading.
TBytes Framed(TQsHandshakeType type, const std::uint8_t* body, std::size_t size) {
  THandshakeMessage w;
  w.Init(type);
  w.WriteBuffer(body, static_cast<int>(size));
  w.Finish();
  return TBytes(w.GetData().begin(), w.GetData().begin() + w.GetEndPosition());
}

void CheckChain(TQsCertificateOwnedList& certificates) {
  std::vector<TQsCertificate*> list;
  for (auto& c : certificates) list.push_back(c.get());
  TQsSecurityOptions options;
  options.SortRemoteCertificates = true;
  options.TrustSelfSignedCertificate = true;
  options.CACertificate = list.back();
  options.ExpectedHostName = "www.example.com";
  try {
    TQsTLSCertificateChain::VerifyCertificateChain(list, options);
  } catch (const EQsError&) {
    // A leaf without names, an extension that does not decode.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 70000) return 0;
  const int kind = data[0] % 3;
  FuzzServiceRig rig(kind == 1 ? ceClient : ceServer);
  rig.Service->SetMasterSecret(TBytes(48, 7));
  const TBytes message = Framed(kind == 0 ? htCertificate : kind == 1 ? htCertificateRequest : htNewSessionTicket,
                                data + 1, size - 1);
  THandshakeMessage in(message, 0);
  try {
    if (kind == 0) {
      TQsCertificateOwnedList certificates;
      rig.Service->ReadCertificate(in, certificates);
      if (certificates.empty()) return 0;
      std::vector<TQsCertificate*> list;
      for (auto& c : certificates) list.push_back(c.get());
      THandshakeMessage out;
      out.Init(htCertificate);
      rig.Service->WriteCertificate(out, &list);
      out.Finish();
      const TBytes again(out.GetData().begin(), out.GetData().begin() + out.GetEndPosition());
      THandshakeMessage reread(again, 0);
      TQsCertificateOwnedList second;
      rig.Service->ReadCertificate(reread, second);
      if (second.size() != certificates.size()) std::abort();
      for (std::size_t i = 0; i < second.size(); ++i)
        if (second[i]->GetRawData() != certificates[i]->GetRawData()) std::abort();
      CheckChain(certificates);
    } else if (kind == 1) {
      auto names = rig.Service->ReadCertificateRequest(in);
      if (names) {
        THandshakeMessage out;
        out.Init(htCertificateRequest);
        rig.Service->WriteCertificateRequest(out, names.get());
        out.Finish();
        const TBytes again(out.GetData().begin(), out.GetData().begin() + out.GetEndPosition());
        THandshakeMessage reread(again, 0);
        auto second = rig.Service->ReadCertificateRequest(reread);
        if (!second || second->GetCount() != names->GetCount()) std::abort();
      }
    } else {
      TQsSSLSessionInfo session;
      rig.Service->ReadNewSessionTicket(in, session);
      if (session.Tickets.GetCount() != 1) std::abort();
    }
  } catch (const EQsAlertError& e) {
    if (e.ErrorCode != seInvalidMessage) std::abort();
  }
  rig.Drain();
  return 0;
}
