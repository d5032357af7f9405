// TRecordLayer. See the
// header for the guarantees; the size and rekeying rules are kept next to
// ProcessInput and Write.
#include "tls/QsLayers.h"

#include <algorithm>
#include <cstring>

#include "keys/key/QsVault.h"
#include "rtl/Exceptions.h"

// ---------------------------------------------------------------- TRecordLayer

namespace {

TQsPipeOptions OutputPipeOptions() {
  TQsPipeOptions o;
  o.MinimumSegmentSize = 4096;
  // The writer is never paused: the controller drains the pipe on its own
  // schedule, and a paused writer would block Flush without a time limit.
  o.PauseWriterThreshold = 0;
  o.ResumeWriterThreshold = 0;
  return o;
}

}  // namespace

TRecordLayer::TRecordLayer(TQsSecurityOptions& options, THandshakeLayerClass handshakeLayerClass)
    : Options(options), HandshakeLayerClass(std::move(handshakeLayerClass)) {
  Random = QsVault::GlobalRandom();
  if (!Random) throw Exception("Internal Error");
  if (!HandshakeLayerClass) throw EQsError(seInvalidInputArgs);
  OutputPipe = std::make_unique<TQsPipe>(OutputPipeOptions());
  Writer = std::make_unique<TRecordProtection>(true, *Random);
  Reader = std::make_unique<TRecordProtection>(false, *Random);
  HandshakeLayer = HandshakeLayerClass(*this, Options);
  if (!HandshakeLayer) throw EQsError(seInvalidInputArgs);
}

TRecordLayer::~TRecordLayer() {
  HandshakeLayer.reset();
  Writer.reset();
  Reader.reset();
}

void TRecordLayer::Reset() {
  TLock state(StateLock);
  TLock output(OutputLock);
  HandshakeLayer.reset();
  Writer->Clear();
  Reader->Clear();
  MaxFragmentLength = DefaultMaxFragmentLength;
  ReadFragmentLength = DefaultMaxFragmentLength;
  OwnRecordSizeLimit = 0;
  ReadExpansion = DefaultReadExpansion;
  WarningAlertsInARow = 0;
  EmptyRecordsInARow = 0;
  HandshakeDoneEvent.ResetEvent();
  HandshakeLayer = HandshakeLayerClass(*this, Options);
  if (!HandshakeLayer) throw EQsError(seInvalidInputArgs);
}

TRecordVersion TRecordLayer::CurrentVersion() const {
  switch (HandshakeLayer->GetProtocol()) {
    case spSsl3:
      return rvSsl3;
    case spTls1:
      return rvTls10;
    case spTls11:
    case spTls12:
      return rvTls11;
    case spTls13:
      break;
  }
  return rvTls13;
}

void TRecordLayer::Install(TRecordProtection& side, std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
                           std::unique_ptr<THashAlgorithm> mac) {
  if (!cipher) throw EQsError(seInvalidInputArgs);
  if (!side.Install(CurrentVersion(), std::move(cipher), iv, std::move(mac)))
    HandshakeLayer->RaiseAlert(adDecodeError, seInvalidInputArgs);
}

void TRecordLayer::SetWriteCipher(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
                                  std::unique_ptr<THashAlgorithm> mac) {
  TLock g(StateLock);
  Install(*Writer, std::move(cipher), iv, std::move(mac));
}

void TRecordLayer::SetReadCipher(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
                                 std::unique_ptr<THashAlgorithm> mac) {
  TLock g(StateLock);
  Install(*Reader, std::move(cipher), iv, std::move(mac));
  // Records are never compressed: only the protection's own growth.
  ReadExpansion = CurrentVersion() == rvTls13 ? 256 : 1024;
}

bool TRecordLayer::MayStartRekeying() const {
  return Options.ConnectionEnd == ceServer || Options.UseClientInitiatedRenegotiation;
}

// ---------------------------------------------------------------- sending

void TRecordLayer::Write(const TBytes& data, int offset, int count, TQsContentType contentType) {
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > data.size())
    throw EQsError(seInvalidInputArgs);
  Write(data.data() + offset, count, contentType);
}

void TRecordLayer::WriteHandshakeMessage(const THandshakeMessage& message) {
  Write(message.GetData().data(), message.GetEndPosition(), ctHandshake);
}

void TRecordLayer::Write(const Byte* data, int count, TQsContentType contentType) {
  if (count < 0 || (count > 0 && data == nullptr)) throw EQsError(seInvalidInputArgs);
  TLock g(StateLock);
  const TQsProtocolVersion version = TQsSSLVersionHelper::ProtocolToVersion(HandshakeLayer->GetProtocol());
  WriteInfo.ContentType = contentType;
  WriteInfo.MajorVersion = version.Major;
  WriteInfo.MinorVersion = version.Minor;
  // At least one record: a count of 0 sends one empty fragment.
  int done = 0;
  do {
    const int n = std::min(MaxFragmentLength, count - done);
    WriteFragment(data + done, n);
    done += n;
  } while (done < count);
  if (Writer->Sequence > KeyUsageLimit && MayStartRekeying()) HandshakeLayer->Renegotiate();
}

void TRecordLayer::WriteFragment(const Byte* data, int count) {
  TQsPipeWriter& out = OutputPipe->Writer();
  const TQsMemoryRef memory = out.GetMemory(count + RecordRoom);
  Byte* record = memory.Data();
  const Byte type = ContentTypeCodes[WriteInfo.ContentType];
  int size;
  // The TLS 1.3 compatibility change_cipher_spec travels in clear.
  const bool clear = !Writer->Active() || (CurrentVersion() == rvTls13 && WriteInfo.ContentType == ctChangeCipherSpec &&
                                           HandshakeLayer->IsNegotiating());
  if (clear) {
    WriteInfo.WriteHeader(record, count);
    if (count) std::memcpy(record + RecordHeaderSize, data, static_cast<std::size_t>(count));
    size = RecordHeaderSize + count;
  } else {
    size = Writer->Seal(record, type, WriteInfo.MajorVersion, WriteInfo.MinorVersion, data, count);
  }
  WriteInfo.FragmentLength = count;
  WriteInfo.RecordLength = size - RecordHeaderSize;
  out.Advance(size);
  out.Flush();
}

void TRecordLayer::StartNegotiation() {
  TLock g(StateLock);
  HandshakeLayer->StartNegotiation();
}

void TRecordLayer::Renegotiate() {
  TLock g(StateLock);
  HandshakeLayer->Renegotiate();
}

void TRecordLayer::SendCloseNotify() {
  TLock g(StateLock);
  HandshakeLayer->SendCloseNotify();
}

// ---------------------------------------------------------------- receiving

int TRecordLayer::ReadLimit() const {
  if (OwnRecordSizeLimit <= 0 || !Reader->Active()) return ReadFragmentLength;
  return std::min(ReadFragmentLength, OwnRecordSizeLimit - (CurrentVersion() == rvTls13 ? 1 : 0));
}

int TRecordLayer::CheckHeader(TRecordMessage& records) {
  const int available = records.Count - records.ReadOffset;
  if (available < RecordHeaderSize) {
    records.RecordLength = 0;
    return available > 0 ? RecordHeaderSize - available : 0;
  }
  const Byte* h = records.Buffer.data() + records.ReadOffset;
  records.RecordLength = h[3] << 8 | h[4];
  // Refused before a byte of the body is waited for: a content type no
  // version defines (an SSL 2.0 hello's first byte among them: RFC 8446
  // D.5, RFC 6176), and a body above the limit.
  if (TQsLayersHelper::ContentTypeFromCode(h[0]) == ctUnknown)
    HandshakeLayer->RaiseAlert(adUnexpectedMessage, seUnknownMessageType);
  if (records.RecordLength > ReadLimit() + ReadExpansion)
    HandshakeLayer->RaiseAlert(adRecordOverflow, seInvalidMessageLength);
  return records.RecordLength + RecordHeaderSize - available;
}

TQsSSLStatus TRecordLayer::ProcessInput(TRecordMessage& records, TReceiveBuffer& receiveBuffer, int& neededBytes) {
  TQsSSLStatus status = ssMessageIncomplete;
  neededBytes = CheckHeader(records);
  // A complete header with its whole body is a record, also when its
  // length is 0 (its handler decides; nothing is left unconsumed).
  while (records.Count - records.ReadOffset >= RecordHeaderSize && neededBytes <= 0) {
    const int start = records.ReadOffset;
    const int length = records.RecordLength;
    const Byte* h = records.Buffer.data() + start;
    records.ContentType = TQsLayersHelper::ContentTypeFromCode(h[0]);
    records.MajorVersion = h[1];
    records.MinorVersion = h[2];
    Unprotect(records);
    if (records.FragmentLength > ReadLimit()) HandshakeLayer->RaiseAlert(adRecordOverflow, seInvalidMessageLength);
    CountEmptyRecord(records);
    status = Dispatch(records, receiveBuffer);
    records.ReadOffset = start + RecordHeaderSize + length;
    if (status == ssShuttedDown) {
      neededBytes = 0;
      break;
    }
    neededBytes = CheckHeader(records);
  }
  records.Compact();

  // Key usage: a peer that ignores a requested rekeying is cut off; past
  // the limit, a server (or a client allowed to) asks for new keys.
  if (HandshakeLayer->IsRenegotiationPending() && Reader->Sequence > KeyUsageLimit + KeyUsageGrace)
    HandshakeLayer->RaiseAlert(adUnexpectedMessage, seErrorHandshakeProcedure);
  else if (Reader->Sequence > KeyUsageLimit && MayStartRekeying())
    Renegotiate();
  return status;
}

void TRecordLayer::Unprotect(TRecordMessage& records) {
  const int start = records.ReadOffset;
  records.FragmentInPlace = true;
  const bool tls13 = Reader->Active() && CurrentVersion() == rvTls13;
  // Under TLS 1.3 a protected record always says application data; in the
  // handshake the compatibility change_cipher_spec and an alert of a peer
  // that could not take our hello come in clear (RFC 8446 5, 5.2).
  const bool clearInHandshake = tls13 && HandshakeLayer->IsNegotiating() &&
                                (records.ContentType == ctChangeCipherSpec || records.ContentType == ctAlert);
  if (tls13 && !clearInHandshake && records.ContentType != ctApplicationData)
    HandshakeLayer->RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
  const bool clear = !Reader->Active() || clearInHandshake;
  if (clear) {
    records.ReadOffset = start + RecordHeaderSize;
    records.FragmentLength = records.RecordLength;
    return;
  }
  // RFC 8446 5.4: the whole TLSInnerPlaintext (content, type and padding)
  // stays within the limit plus the type byte.
  if (tls13 && records.RecordLength - TRecordProtection::TagSize > ReadLimit() + 1)
    HandshakeLayer->RaiseAlert(adRecordOverflow, seInvalidMessageLength);
  int offset = 0, length = 0;
  Byte type = 0;
  switch (Reader->Open(records.Buffer.data() + start, records.RecordLength, offset, length, type)) {
    case rfNone:
      break;
    case rfBadLength:
      HandshakeLayer->RaiseAlert(adBadRecordMac, seInvalidMessageLength);
      break;  // not reached: RaiseAlert raises
    case rfBadMac:
      HandshakeLayer->RaiseAlert(adBadRecordMac, seCorruptMessage);
      break;
    case rfBadInner:
      // Authentic, but without a content type, or a protected
      // change_cipher_spec (RFC 8446 5.2, 5).
      HandshakeLayer->RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
      break;
  }
  records.ContentType = TQsLayersHelper::ContentTypeFromCode(type);
  records.ReadOffset = start + offset;
  records.FragmentLength = length;
  // RFC 8446 5.4: handshake and alert content is never empty, whatever
  // padding came with it.
  if (tls13 && length == 0 && (records.ContentType == ctHandshake || records.ContentType == ctAlert))
    HandshakeLayer->RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
}

void TRecordLayer::CountEmptyRecord(const TRecordMessage& records) {
  const Byte* fragment = records.Fragment().data() + records.ReadOffset;
  const bool warning = records.ContentType == ctAlert && records.FragmentLength == 2 &&
                       fragment[0] == AlertLevelCodes[alWarning] && fragment[1] != AlertDescriptionCodes[adCloseNotify];
  // Under TLS 1.3 a change_cipher_spec changes nothing (RFC 8446 5).
  const bool empty = records.FragmentLength == 0 ||
                     (records.ContentType == ctChangeCipherSpec && HandshakeLayer->GetProtocol() == spTls13);
  if (!warning && !empty) {
    WarningAlertsInARow = 0;
    EmptyRecordsInARow = 0;
    return;
  }
  const int count = warning ? ++WarningAlertsInARow : ++EmptyRecordsInARow;
  if (count <= (warning ? MaxWarningAlertsInARow : MaxEmptyRecordsInARow)) return;
  HandshakeLayer->SendAlert(adUnexpectedMessage);
  throw EQsAlertError(FormatStr("%s: %d %s in a row", QsConsts::ErrorMessage(seUnexpectedPacketType), count,
                                warning ? "warning alerts" : "empty records"),
                      seUnexpectedPacketType);
}

TQsSSLStatus TRecordLayer::Dispatch(TRecordMessage& records, TReceiveBuffer& receiveBuffer) {
  // RFC 8446 5.1: the records of a handshake message follow each other.
  if (records.ContentType != ctHandshake && HandshakeLayer->IsMessageIncomplete() &&
      HandshakeLayer->GetProtocol() == spTls13)
    HandshakeLayer->RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
  switch (records.ContentType) {
    case ctApplicationData:
      if (!HandshakeLayer->IsApplicationDataAccepted())
        HandshakeLayer->RaiseAlert(adUnexpectedMessage, seErrorHandshakeProcedure);
      receiveBuffer.Write(records.Fragment().data(), records.ReadOffset, records.FragmentLength);
      return ssOK;
    case ctChangeCipherSpec:
      return HandshakeLayer->ProcessChangeCipherSpec(records);
    case ctHandshake:
      return HandshakeLayer->ProcessHandshakeRecord(records);
    case ctAlert:
      return HandshakeLayer->ProcessAlert(records);
    default:
      break;
  }
  HandshakeLayer->RaiseAlert(adUnexpectedMessage, seUnknownMessageType);
  return ssOK;  // not reached: RaiseAlert raises
}
