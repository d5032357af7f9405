// libFuzzer target over the record layer's input side: arbitrary bytes fed
// in arbitrary pieces through TRecordLayer::ProcessInput, with the read side
// unprotected or protected by each suite family (fixed keys), and the
// record protection's own seal/open round trip on the same bytes: a sealed
// fragment must open to itself, and with one flipped bit must be refused.
// Any failure of the input side must be an EQsError (an alert); a crash,
// hang, leak, sanitizer report or a broken round trip is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "crypto/QsCipher.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"
#include "fuzz_modules.h"
#include "tls/QsLayers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartTlsModules();
  return 0;
}

namespace {

// Takes every record and ends at close_notify.
class FuzzHandshake : public THandshakeLayer {
 public:
  FuzzHandshake(TRecordLayer& r, TQsSecurityOptions& o, TQsSSLProtocol p) : THandshakeLayer(r, o), Protocol(p) {}
  TQsSSLProtocol GetProtocol() const override { return Protocol; }
  TQsSSLStatus ProcessHandshakeRecord(TRecordMessage&) override { return ssOK; }
  TQsSSLStatus ProcessChangeCipherSpec(TRecordMessage&) override { return ssMessageIncomplete; }
  TQsSSLStatus ProcessAlert(TRecordMessage& r) override {
    if (r.FragmentLength != 2) RaiseAlert(adDecodeError, seInvalidMessage);
    return r.Fragment()[static_cast<std::size_t>(r.ReadOffset + 1)] == 0 ? ssShuttedDown : ssOK;
  }
  void StartNegotiation() override {}
  void StartRenegotiation() override {}
  void ProcessMessage(THandshakeMessage&) override {}
  void AfterMessage(TQsHandshakeType) override {}
  void Renegotiate() override {}
  void SendCloseNotify() override {}
  TQsSSLProtocol Protocol;
};

struct Suite {
  TQsSSLProtocol Protocol;
  int Cipher;  // 0 none, 1 AES-GCM, 2 ChaCha20-Poly1305, 3 AES-CBC, 4 RC4
  int IVLength;
  THashClass Mac;
};

const Suite kSuites[] = {
    {spTls12, 0, 0, nullptr},
    {spTls12, 1, 4, nullptr},
    {spTls13, 1, 12, nullptr},
    {spTls12, 2, 12, nullptr},
    {spTls13, 2, 12, nullptr},
    {spTls1, 3, 0, &THash_SHA1::ClassInfo},
    {spTls12, 3, 0, &THash_SHA2_384::ClassInfo},
    {spSsl3, 3, 0, &THash_MD5::ClassInfo},
    {spTls1, 4, 0, &THash_SHA1::ClassInfo},
};

std::unique_ptr<TSymmetricAlgorithm> MakeCipher(int kind) {
  std::unique_ptr<TSymmetricAlgorithm> c;
  if (kind == 2)
    c = std::make_unique<TCipher_Chacha20Poly1305>();
  else if (kind == 4)
    c = std::make_unique<TCipher_RC4>();
  else
    c = std::make_unique<TCipher_Rijndael>();
  c->SetMode(kind == 3 ? cmCBC : kind == 4 ? cmECB : cmGCM);
  c->SetKey(TBytes(32, 0x11));
  if (kind == 3) c->SetIV(TBytes(16, 0x22));
  return c;
}

std::unique_ptr<THashAlgorithm> MakeMac(const Suite& s) {
  return s.Mac ? std::make_unique<THMAC>(s.Mac, TBytes(32, 0x33)) : nullptr;
}

// Seal data with one protection and open it with another of the same keys.
void RoundTrip(const Suite& s, const std::uint8_t* data, std::size_t size, std::size_t flip) {
  if (s.Cipher == 0 || size > 20000) return;
  const TRecordVersion v = s.Protocol == spTls13 ? rvTls13 : s.Protocol == spTls1 ? rvTls10 : s.Protocol == spSsl3 ? rvSsl3 : rvTls11;
  TQsRandomLFSR random;
  TRecordProtection w(true, random), r(false, random);
  if (!w.Install(v, MakeCipher(s.Cipher), TBytes(static_cast<std::size_t>(s.IVLength), 0x44), MakeMac(s)) ||
      !r.Install(v, MakeCipher(s.Cipher), TBytes(static_cast<std::size_t>(s.IVLength), 0x44), MakeMac(s)))
    std::abort();
  TBytes rec(size + 5 + TRecordProtection::MaxOverhead);
  const int n = w.Seal(rec.data(), 23, 3, 3, data, static_cast<int>(size));
  TBytes copy(rec.begin(), rec.begin() + n);
  int off = 0, len = 0;
  Byte type = 0;
  if (r.Open(copy.data(), n - 5, off, len, type) != rfNone || type != 23 || static_cast<std::size_t>(len) != size ||
      (size && std::memcmp(copy.data() + off, data, size) != 0))
    std::abort();
  // A second record with one bit of its body flipped is refused (SSL 3.0
  // leaves the padding bytes unchecked, so a flip there may pass).
  if (v == rvSsl3) return;
  const int m = w.Seal(rec.data(), 23, 3, 3, data, static_cast<int>(size));
  const std::size_t at = 5 + flip % static_cast<std::size_t>(m - 5);
  rec[at] ^= 0x01;
  if (r.Open(rec.data(), m - 5, off, len, type) == rfNone) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Suite& s = kSuites[data[0] % (sizeof kSuites / sizeof kSuites[0])];
  const bool negotiating = (data[0] & 0x80) != 0;
  const std::size_t chunk = data[1] == 0 ? size : data[1];
  const int maxFragment = (data[0] & 0x40) ? 512 : 16384;
  data += 2;
  size -= 2;

  RoundTrip(s, data, size, size ? data[0] : 0);

  TQsSecurityOptions options;
  options.Protocols = TQsSSLProtocols{s.Protocol};
  TRecordLayer layer(options, [&](TRecordLayer& r, TQsSecurityOptions& o) {
    return std::make_unique<FuzzHandshake>(r, o, s.Protocol);
  });
  TRecordMessage records;
  TReceiveBuffer received;
  try {
    layer.MaxFragmentLength = maxFragment;
    if (s.Cipher != 0) layer.SetReadCipher(MakeCipher(s.Cipher), TBytes(static_cast<std::size_t>(s.IVLength), 0x44), MakeMac(s));
    layer.SetNegotiating(negotiating);
    for (std::size_t at = 0; at < size; at += chunk) {
      const std::size_t n = std::min(chunk, size - at);
      records.EnsureCapacity(static_cast<int>(n));
      std::memcpy(records.Buffer.data() + records.Count, data + at, n);
      records.Count += static_cast<int>(n);
      int needed = 0;
      if (layer.ProcessInput(records, received, needed) == ssShuttedDown) break;
      // Nothing may stay unconsumed while a whole record is buffered.
      if (needed <= 0 && records.Count - records.ReadOffset >= 5) std::abort();
      TQsReadResult out;
      while (layer.OutputReader().TryRead(out) && out.Buffer) layer.OutputReader().AdvanceTo(out.Buffer->End());
    }
  } catch (const EQsError&) {
    // A refused record: an alert was sent.
  }
  // The buffer never holds more than the records it was given.
  if (static_cast<std::size_t>(records.Count) > size + 0xD800) std::abort();
  return 0;
}
