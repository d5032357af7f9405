// THandshakeProtocolService: transcript, master secret, the TLS 1.0-1.2
// message bodies and signatures, and session tickets.
#include "tls/QsLayersProtocol.h"

#include <algorithm>
#include <cstring>

#include "crypto/QsCryptoBytes.h"
#include "rtl/Exceptions.h"

namespace {
[[noreturn]] void NotBuilt() { throw EQsError(seInternalError); }

void Wipe(TBytes& bytes) {
  if (!bytes.empty()) QsCryptoBytes::SecureZero(bytes.data(), bytes.size());
  bytes.clear();
}
}  // namespace

THandshakeProtocolService::THandshakeProtocolService(THandshakeLayer& handshakeLayer,
                                                     TQsSSLConnectionEnd connectionEnd)
    : HandshakeLayer(handshakeLayer), ConnectionEnd(connectionEnd) {}

THandshakeProtocolService::THandshakeProtocolService(THandshakeProtocolService& previous,
                                                     TQsSSLConnectionEnd connectionEnd)
    : HandshakeLayer(previous.HandshakeLayer), ConnectionEnd(connectionEnd) {
  Transcript = std::move(previous.Transcript);
  TranscriptLength = previous.TranscriptLength;
  MasterSecret = std::move(previous.MasterSecret);
  previous.Transcript.clear();
  previous.TranscriptLength = 0;
  previous.MasterSecret.clear();
  previous.HashedLength = -1;
}

THandshakeProtocolService::~THandshakeProtocolService() {
  Wipe(Transcript);
  Wipe(MasterSecret);
  Wipe(TranscriptHash);
}

void THandshakeProtocolService::ClearTranscript() {
  Wipe(Transcript);
  TranscriptLength = 0;
  HashedLength = -1;
  Wipe(TranscriptHash);
  Wipe(MasterSecret);
}

void THandshakeProtocolService::SetMasterSecret(const TBytes& secret) {
  Wipe(MasterSecret);
  MasterSecret = secret;
}

void THandshakeProtocolService::AddMessageToTranscript(const THandshakeMessage& message) {
  AppendTranscript(message.GetData().data(), message.GetEndPosition());
}

void THandshakeProtocolService::AppendTranscript(const Byte* data, int count) {
  if (count <= 0) return;
  const std::size_t need = static_cast<std::size_t>(TranscriptLength) + static_cast<std::size_t>(count);
  if (need > Transcript.size()) {
    // Grow by half (16 KB at first); the old buffer is wiped before release.
    std::size_t capacity = Transcript.empty() ? 16384 : Transcript.size() + Transcript.size() / 2;
    capacity = std::max(capacity, need);
    TBytes grown(capacity, 0);
    if (TranscriptLength > 0) std::memcpy(grown.data(), Transcript.data(), static_cast<std::size_t>(TranscriptLength));
    Wipe(Transcript);
    Transcript = std::move(grown);
  }
  std::memcpy(Transcript.data() + TranscriptLength, data, static_cast<std::size_t>(count));
  TranscriptLength += count;
}

const TBytes& THandshakeProtocolService::GetTranscriptHash() {
  if (!HandshakeHash) HandshakeHash = CreateHandshakeHash();
  if (HashedLength != TranscriptLength) {
    HandshakeHash->Initialize();
    TranscriptHash = HandshakeHash->ComputeHash(Transcript.data(), static_cast<std::size_t>(TranscriptLength));
    HashedLength = TranscriptLength;
  }
  return TranscriptHash;
}

TQsSSLCipherAlgorithm THandshakeProtocolService::GetCipherAlgorithm() const {
  return HandshakeLayer.GetSessionInfo().CipherAlgorithm;
}

void THandshakeProtocolService::MakeMasterSecret(const TBytes&) { NotBuilt(); }
void THandshakeProtocolService::WriteCertificateRequest(THandshakeMessage&, const TQsDistinguishedNameList*) { NotBuilt(); }
std::unique_ptr<TQsDistinguishedNameList> THandshakeProtocolService::ReadCertificateRequest(THandshakeMessage&) { NotBuilt(); }
void THandshakeProtocolService::WriteCertificate(THandshakeMessage&, const std::vector<TQsCertificate*>*) { NotBuilt(); }
void THandshakeProtocolService::ReadCertificate(THandshakeMessage&, TQsCertificateOwnedList&) { NotBuilt(); }
void THandshakeProtocolService::SignCertificateVerify(THandshakeMessage&, TQsCertificate*) { NotBuilt(); }
void THandshakeProtocolService::SignKeyExchange(THandshakeMessage&, TQsCertificate*) { NotBuilt(); }
void THandshakeProtocolService::VerifyKeyExchange(THandshakeMessage&, TQsCertificate*) { NotBuilt(); }
void THandshakeProtocolService::VerifyCertificateVerify(THandshakeMessage&, TQsCertificate*) { NotBuilt(); }
void THandshakeProtocolService::WriteNewSessionTicket(THandshakeMessage&, TQsSSLSessionInfo&) { NotBuilt(); }
void THandshakeProtocolService::ReadNewSessionTicket(THandshakeMessage&, TQsSSLSessionInfo&) { NotBuilt(); }
void THandshakeProtocolService::CheckResumption(THandshakeMessage&, TTLSHelloExtensions&, TQsSSLSessionInfo&, int& index) {
  index = -1;
  NotBuilt();
}
std::unique_ptr<TQsNewSessionTicketExt> THandshakeProtocolService::SealSessionTicket(TQsSSLSessionInfo&) { NotBuilt(); }
bool THandshakeProtocolService::UnsealSessionTicket(TQsNewSessionTicket&, TQsSSLSessionInfo&) { NotBuilt(); }
void THandshakeProtocolService::GetTicketKeys(TBytes&, TBytes&) { NotBuilt(); }
TBytes THandshakeProtocolService::FindTicketKey(const TQsNewSessionTicket&) { NotBuilt(); }
