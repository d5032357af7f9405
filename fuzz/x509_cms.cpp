// libFuzzer target over the CMS message readers: the input is taken as a
// whole message in any form (PEM, S/MIME opaque or multipart/signed, DER)
// by both text decoders, which must agree, and then read as a SignedData
// from bytes and from a stream; every signer's attributes are read, each
// signature with a certificate found in the message is checked, and the
// message is written again in the three forms. Any failure must be an
// EQsError or a run-time exception; a crash, hang, leak, sanitizer report
// or a disagreement of the two decoders is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_modules.h"
#include "rtl/Exceptions.h"
#include "x509/QsCMSEncoding.h"
#include "x509/QsCMSSignedData.h"

namespace {

void Exercise(TQsCMSSignedData& message) {
  for (int i = 0; i < message.GetSignatures().GetCount(); ++i) {
    TQsCMSSignature* s = message.GetSignatures().GetSignature(i);
    s->GetSigningTime();
    s->GetContentType();
    s->GetMessageDigest();
    try {
      s->GetVersion();
      if (s->GetCertificate() != nullptr) s->CheckSignature();
    } catch (const Exception&) {
    }
  }
  for (TQsCMSEncoding encoding : {cePEM, ceSMIME, ceDER}) {
    message.SetEncoding(encoding);
    try {
      const TBytes written = message.Encode(true);
      TQsCMSSignedData again;
      again.Decode(QsCMSEncoding::DecodeBytes(written));
    } catch (const Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartX509Modules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TBytes input(data, data + size);
  TBytes der;
  bool bytesOk = false;
  TQsCMSEncoding bytesForm = ceDER;
  try {
    der = QsCMSEncoding::DecodeBytes(input, bytesForm);
    bytesOk = true;
  } catch (const Exception&) {
  }
  try {
    TBytesStream in(input);
    TMemoryStream out;
    TQsCMSEncoding streamForm = ceDER;
    QsCMSEncoding::DecodeStream(&in, &out, streamForm);
    if (!bytesOk || streamForm != bytesForm) std::abort();
    if (streamForm != ceDER && out.Bytes() != der) std::abort();
  } catch (const Exception&) {
    if (bytesOk) std::abort();
  }
  if (!bytesOk) der = input;
  try {
    TQsCMSSignedData message;
    message.Decode(der);
    Exercise(message);
  } catch (const Exception&) {
  }
  try {
    TBytesStream stream(der);
    TQsCMSSignedData message;
    message.Decode(&stream);
    Exercise(message);
  } catch (const Exception&) {
  }
  return 0;
}
