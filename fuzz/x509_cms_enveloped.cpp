// libFuzzer target over the EnvelopedData reader: the input is decoded
// from bytes and from a stream (DER or BER, recipient infos in either
// tagging), every recipient info is encoded again and its standard and
// template forms converted both ways, and the content is decrypted with a
// fixed KEK (key unwrap, CBC decryption, padding check) into bytes and
// into a stream, and with the password "pw" (PBKDF2 and the password
// unwrap), the iteration counts limited low (FuzzKDFLimits). Any failure
// must be an EQsError or a run-time exception; a crash, hang, leak or
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_modules.h"
#include "rtl/Exceptions.h"
#include "x509/QsCMSEnvelopedData.h"

namespace {
const TBytes Kek(24, 0x42);

void Exercise(TQsCMSEnvelopedData& envelope) {
  for (int i = 0; i < envelope.GetRecipientInfos().GetCount(); ++i) {
    TQsCMSRecipientInfo* info = envelope.GetRecipientInfos().GetRecipientInfo(i);
    try {
      TBytes encoded;
      info->Encode(encoded);
      QsCMSRecipientInfoForm::Convert(QsCMSRecipientInfoForm::Convert(encoded, false), true);
      std::unique_ptr<TQsPersistent> copy = info->Clone();
    } catch (const Exception&) {
    }
  }
  try {
    envelope.DecryptWithKEK(TBytes(), Kek);
  } catch (const Exception&) {
  }
  try {
    TMemoryStream out;
    envelope.DecryptWithKEK(TBytes(), Kek, &out);
  } catch (const Exception&) {
  }
  envelope.KDFLimits = FuzzKDFLimits();
  try {
    envelope.DecryptWithPassword("pw");
  } catch (const Exception&) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartX509Modules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TBytes input(data, data + size);
  try {
    TBytes retagged;
    QsCMSRecipientInfoForm::ToTemplateForm(input, retagged);
  } catch (const Exception&) {
  }
  try {
    TQsCMSEnvelopedData envelope;
    envelope.Decode(input);
    Exercise(envelope);
  } catch (const Exception&) {
  }
  try {
    TBytesStream stream(input);
    TQsCMSEnvelopedData envelope;
    envelope.Decode(&stream);
    Exercise(envelope);
  } catch (const Exception&) {
  }
  return 0;
}
