// The hello-extension list, the class table and the extensions with simple
// bodies. key_share, pre_shared_key and the ticket with extensions are in
// QsSSLExtensionsKeyShare.cpp.
//
// Every body reader works inside the read limit the list sets (the body's
// end), so a reader that asks for more than the body holds fails with
// seInvalidMessage from the message buffer.
#include "tls/QsSSLExtensions.h"

#include <utility>

#include "base/QsFunctions.h"
#include "crypto/QsRNG.h"
#include "rtl/Exceptions.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsSSLExtensionsInternal.h"

using namespace QsSSLExtensionsInternal;

// ---------------------------------------------------------------------------
// Codes

namespace {

// Wire codes by TTLSExtensionType ordinal.
constexpr std::uint16_t ExtensionCodes[QsTLSExtensionTypeCount] = {
    0xFFFF, 0x0000, 0x0001, 0x001C, 0x0017, 0x0023, 0x000D, 0x0005, 0x0012, 0x0010, 0x7550, 0x000A,
    0x000B, 0xFF01, 0x0015, 0x002B, 0x002D, 0x0029, 0x002A, 0x002C, 0x0032, 0x0033, 0x0031, 0x7A7A};

// Serves as the factory pointer stored in each ClassInfo, so T must be default-constructible. A
// caller that holds just a class pointer, such as ReadExtensions or Clone, builds the concrete
// object through it.
template <class T>
std::unique_ptr<TTLSHelloExtension> CreateOf() {
  return std::make_unique<T>();
}

}  // namespace

namespace QsSSLExtensions {

// Maps an extension type to its wire code by using the ordinal as a table index. ExtensionCodes
// must therefore keep the order of TTLSExtensionType. An ordinal outside the table raises
// seInvalidInputArgs.
std::uint16_t ExtensionCode(TTLSExtensionType type) {
  const int index = static_cast<int>(type);
  if (index < 0 || index >= QsTLSExtensionTypeCount) QsUtils::RaiseError(seInvalidInputArgs);
  return ExtensionCodes[index];
}

// Ordinal 0 and ordinals past the enumeration give 0, which is not a GREASE code. Ordinal 1 gives
// 0x0A0A and ordinal 8 gives 7 * 16 + 10 = 0x7A, so 0x7A7A.
std::uint16_t GreaseCode(TQsGreaseType grease) {
  const int index = static_cast<int>(grease);
  if (index <= 0 || index >= QsGreaseTypeCount) return 0;
  // 0x0A0A, 0x1A1A, ... 0xFAFA: both bytes are (index - 1) * 16 + 10.
  const std::uint16_t half = static_cast<std::uint16_t>((index - 1) * 0x10 + 0x0A);
  return static_cast<std::uint16_t>(half << 8 | half);
}

// Tests the pattern instead of searching a list: both bytes are equal and the low nibble is A.
// 0x3A3A passes; 0x3A4A fails on the first test and 0x1B1B on the second.
bool IsGreaseCode(std::uint16_t code) { return (code >> 8) == (code & 0xFF) && (code & 0x0F) == 0x0A; }

// The low four bits pick one of the 16 GREASE ordinals, and the added 1 steps over ordinal 0,
// which has no code. A random byte of 0x37 gives 1 + 7 = 8, which GreaseCode turns into 0x7A7A.
TQsGreaseType RandomGrease() {
  Byte value = 0;
  QsRNG::OSRandomBytes(&value, 1);
  return static_cast<TQsGreaseType>(1 + (value & 0x0F));
}

}  // namespace QsSSLExtensions

namespace QsSSLExtensionsInternal {

void RaiseIndexError(int index) { throw EListError(FormatStr("List index out of bounds (%d)", index)); }

std::uint16_t GroupCode(TQsKExNamedGroupType group) { return TCipherSuites::NamedGroupToCode(group); }

bool CodeToGroup(std::uint16_t code, TQsKExNamedGroupType& group) {
  return TCipherSuites::TryCodeToNamedGroup(code, group);
}

// The finite-field groups form the tail of the enumeration, from kex_ffDHE2048 up to
// KExNamedGroupCount. A group of another kind added after them would be taken for a finite-field
// group here.
bool IsFiniteFieldGroup(TQsKExNamedGroupType group) {
  return static_cast<int>(group) >= static_cast<int>(kex_ffDHE2048) &&
         static_cast<int>(group) < KExNamedGroupCount;
}

// Rebases the ordinal so that kex_ffDHE2048 becomes entry 0 of TQsFiniteFieldGroupType. Both
// enumerations must list the finite-field groups in the same order, or the wrong prime is
// returned. Groups of another kind raise seInvalidInputArgs before the subtraction.
const TBigInteger& FiniteFieldPrime(TQsKExNamedGroupType group) {
  if (!IsFiniteFieldGroup(group)) QsUtils::RaiseError(seInvalidInputArgs);
  return GetFFDHEPrime(static_cast<TQsFiniteFieldGroupType>(static_cast<int>(group) - static_cast<int>(kex_ffDHE2048)));
}

const TBigInteger& FiniteFieldGenerator() { return GetFFDHEGenerator(); }

std::uint16_t SchemeCode(TQsSSLSignatureScheme scheme) { return TCipherSuites::SignatureSchemeToCode(scheme); }

// Returns false for a code without a known scheme and then leaves scheme unassigned, so callers
// must test the result before they read it.
bool CodeToScheme(std::uint16_t code, TQsSSLSignatureScheme& scheme) {
  const int ordinal = TCipherSuites::CodeToSignatureScheme(code);
  if (ordinal < 0 || ordinal >= SSLSignatureSchemeCount) return false;
  scheme = static_cast<TQsSSLSignatureScheme>(ordinal);
  return true;
}

// The scheme is used directly as an index into SignatureSchemeTable, so it must be a valid
// enumeration value. The same holds for SchemeKeyAlgorithm.
TQsHashAlgorithm SchemeHash(TQsSSLSignatureScheme scheme) { return SignatureSchemeTable[scheme].Hash; }

TQsAsymmetricAlgorithm SchemeKeyAlgorithm(TQsSSLSignatureScheme scheme) { return SignatureSchemeTable[scheme].Key; }

}  // namespace QsSSLExtensionsInternal

// ---------------------------------------------------------------------------
// Class table

#define QS_EXTENSION_CLASS(cls, type) const TTLSHelloExtensionClassInfo cls::ClassInfo = {#cls, type, &CreateOf<cls>}

// Each line defines the ClassInfo of one class: its name, its type and its factory. The address of
// that object is the identity of the class, since Assign and IndexOfClass compare these pointers.
// A new extension needs a line here as well as an entry at the same ordinal in both ExtensionCodes
// and ExtensionClasses.
QS_EXTENSION_CLASS(TTLSUnknownExtension, etUnknown);
QS_EXTENSION_CLASS(TTLSServerNameExtension, etServerName);
QS_EXTENSION_CLASS(TTLSMaxFragmentLengthExtension, etMaxFragmentLength);
QS_EXTENSION_CLASS(TTLSRecordSizeLimitExtension, etRecordSizeLimit);
QS_EXTENSION_CLASS(TTLSExtendedMasterSecretExtension, etExtendedMasterSecret);
QS_EXTENSION_CLASS(TTLSSessionTicketExtension, etSessionTicket);
QS_EXTENSION_CLASS(TTLSSignatureAlgorithmsExtension, etSignatureAlgorithms);
QS_EXTENSION_CLASS(TTLSCertificateStatusRequestExtension, etCertificateStatusRequest);
QS_EXTENSION_CLASS(TTLSSignedCertificateTimestampExtension, etSignedCertificateTimestamp);
QS_EXTENSION_CLASS(TTLSApplicationLayerProtocolNegotiationExtension, etApplicationLayerProtocolNegotiation);
QS_EXTENSION_CLASS(TTLSChannelIdExtension, etTLSChannelId);
QS_EXTENSION_CLASS(TTLSSupportedGroupsExtension, etSupportedGroups);
QS_EXTENSION_CLASS(TTLSEllipticCurvePointFormatsExtension, etEllipticCurvePointFormats);
QS_EXTENSION_CLASS(TTLSRenegotiationIndicationExtension, etRenegotiationIndication);
QS_EXTENSION_CLASS(TTLSClientHelloPaddingExtension, etClientHelloPadding);
QS_EXTENSION_CLASS(TTLSSupportedVersionsExtension, etSupportedVersions);
QS_EXTENSION_CLASS(TTLSPskKeyExchangeModesExtension, etPskKeyExchangeModes);
QS_EXTENSION_CLASS(TTLSPreSharedKeyExtension, etPreSharedKey);
QS_EXTENSION_CLASS(TTLSEarlyDataExtension, etEarlyData);
QS_EXTENSION_CLASS(TTLSCookieExtension, etCookie);
QS_EXTENSION_CLASS(TTLSSignatureAlgorithmsCertExtension, etSignatureAlgorithmsCert);
QS_EXTENSION_CLASS(TTLSKeyShareExtension, etKeyShare);
QS_EXTENSION_CLASS(TTLSPostHandshakeAuthExtension, etPostHandshakeAuth);
QS_EXTENSION_CLASS(TTLSGreaseExtension, etGrease);

#undef QS_EXTENSION_CLASS

namespace {

// The classes by TTLSExtensionType ordinal.
const TTLSHelloExtensionClassInfo* const ExtensionClasses[QsTLSExtensionTypeCount] = {
    &TTLSUnknownExtension::ClassInfo,
    &TTLSServerNameExtension::ClassInfo,
    &TTLSMaxFragmentLengthExtension::ClassInfo,
    &TTLSRecordSizeLimitExtension::ClassInfo,
    &TTLSExtendedMasterSecretExtension::ClassInfo,
    &TTLSSessionTicketExtension::ClassInfo,
    &TTLSSignatureAlgorithmsExtension::ClassInfo,
    &TTLSCertificateStatusRequestExtension::ClassInfo,
    &TTLSSignedCertificateTimestampExtension::ClassInfo,
    &TTLSApplicationLayerProtocolNegotiationExtension::ClassInfo,
    &TTLSChannelIdExtension::ClassInfo,
    &TTLSSupportedGroupsExtension::ClassInfo,
    &TTLSEllipticCurvePointFormatsExtension::ClassInfo,
    &TTLSRenegotiationIndicationExtension::ClassInfo,
    &TTLSClientHelloPaddingExtension::ClassInfo,
    &TTLSSupportedVersionsExtension::ClassInfo,
    &TTLSPskKeyExchangeModesExtension::ClassInfo,
    &TTLSPreSharedKeyExtension::ClassInfo,
    &TTLSEarlyDataExtension::ClassInfo,
    &TTLSCookieExtension::ClassInfo,
    &TTLSSignatureAlgorithmsCertExtension::ClassInfo,
    &TTLSKeyShareExtension::ClassInfo,
    &TTLSPostHandshakeAuthExtension::ClassInfo,
    &TTLSGreaseExtension::ClassInfo};

// Writes count bytes of data from offset (checked against its size).
TBytes CopyRange(const TBytes& data, int offset, int count) {
  // The offset is tested against the size first, so the subtraction in the last test cannot wrap
  // around. For 12 bytes with offset 10 and count 4, just 2 bytes are left and the call raises. An
  // offset equal to the size with count 0 is valid and gives an empty result.
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) > data.size() ||
      static_cast<std::size_t>(count) > data.size() - static_cast<std::size_t>(offset))
    QsUtils::RaiseError(seInvalidInputArgs);
  return TBytes(data.begin() + offset, data.begin() + offset + count);
}

// A one- or two-byte length prefix that the value must fit.
void WriteLength8(THandshakeMessage& message, std::size_t length) {
  // Checked before the cast, because a length of 256 would otherwise be written as 0 and the
  // reader would take the value's bytes for the next field.
  if (length > 0xFF) QsUtils::RaiseError(seInvalidInputArgs);
  message.WriteUInt8(static_cast<Byte>(length));
}
// The two-byte counterpart of WriteLength8, which takes lengths up to 65535. It is also used for
// the sums of whole lists, which is why the parameter is size_t and not a 16-bit type.
void WriteLength16(THandshakeMessage& message, std::size_t length) {
  if (length > 0xFFFF) QsUtils::RaiseError(seInvalidInputArgs);
  message.WriteUInt16(static_cast<std::uint16_t>(length));
}

// Takes everything up to the read limit. This suits bodies that carry no length of their own,
// where the extension's length field is the sole mark of the end.
TBytes ReadRest(THandshakeMessage& message) {
  TBytes bytes;
  message.ReadBytes(bytes, message.Remaining());
  return bytes;
}

std::string BytesToText(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// ---------------------------------------------------------------------------
// Base

std::uint16_t TTLSHelloExtension::GetExtensionCode() const {
  return QsSSLExtensions::ExtensionCode(GetExtensionType());
}

// Create builds an object of the same concrete class with default members, and Assign then fills
// it through the virtual AssignFrom. A class whose AssignFrom omits a member yields clones with
// the default value there.
std::unique_ptr<TQsPersistent> TTLSHelloExtension::Clone() const {
  std::unique_ptr<TTLSHelloExtension> copy = ClassType()->Create();
  copy->Assign(this);
  return copy;
}

// A null source is a no-op. Otherwise the source must have exactly the same ClassInfo, and this
// check is what allows the unchecked static_cast in each AssignFrom. Self-assignment returns
// before any member is touched.
void TTLSHelloExtension::Assign(const TQsPersistent* source) {
  if (!source) return;
  const auto* other = dynamic_cast<const TTLSHelloExtension*>(source);
  if (!other || other->ClassType() != ClassType()) RaiseAssignError(source, this);
  if (other == this) return;
  AssignFrom(*other);
}

// ---------------------------------------------------------------------------
// Unknown and GREASE

void TTLSUnknownExtension::WriteData(THandshakeMessage& message) { message.WriteBytes(Data); }

// The body is kept byte for byte, so WriteData can send an extension of unknown meaning again
// unchanged.
void TTLSUnknownExtension::ReadData(THandshakeMessage& message) { Data = ReadRest(message); }

// Copies the body alone. The wire code is a separate member that the caller has to carry over, as
// the Assign of the list does.
void TTLSUnknownExtension::AssignFrom(const TTLSHelloExtension& source) {
  Data = static_cast<const TTLSUnknownExtension&>(source).Data;
}

// Draws a random GREASE code when the object is built. ReadExtensions replaces it with the
// received code; an extension created for sending keeps the drawn one.
TTLSGreaseExtension::TTLSGreaseExtension()
    : ExtensionCode(QsSSLExtensions::GreaseCode(QsSSLExtensions::RandomGrease())) {}

void TTLSGreaseExtension::WriteData(THandshakeMessage&) {}

void TTLSGreaseExtension::ReadData(THandshakeMessage& message) {
  // RFC 8701 3.1: a GREASE extension is an unknown extension; whatever
  // its body holds is skipped.
  message.Skip(message.Remaining());
}

// Has nothing to copy: the body is not stored, and the target keeps the code it drew at
// construction.
void TTLSGreaseExtension::AssignFrom(const TTLSHelloExtension&) {}

// ---------------------------------------------------------------------------
// renegotiation_info

void TTLSRenegotiationIndicationExtension::WriteData(THandshakeMessage& message) {
  // On a first handshake the body is one zero byte, an empty verify-data field, on both sides. In
  // a renegotiation the client sends its own half while the server sends the client's half
  // followed by its own.
  if (!Renegotiating) {
    message.WriteUInt8(0);
  } else if (IsServerSide) {
    // The one-byte prefix covers both halves together. With 12 bytes of verify data per side it is
    // 24, and the client's ReadData splits that into 12 and 12 again.
    WriteLength8(message, ClientVerifyData.size() + ServerVerifyData.size());
    message.WriteBytes(ClientVerifyData);
    message.WriteBytes(ServerVerifyData);
  } else {
    WriteLength8(message, ClientVerifyData.size());
    message.WriteBytes(ClientVerifyData);
  }
}

void TTLSRenegotiationIndicationExtension::ReadData(THandshakeMessage& message) {
  const int length = message.ReadUInt8();
  // IsServerSide names the side that is reading. A server reads a client's value, which is one
  // undivided half. A client reads the server's answer, so the first half of the bytes goes to the
  // client value and the second to the server value.
  if (IsServerSide) {
    message.ReadBytes(ReceivedClientVerifyData, length);
  } else {
    // The server's answer holds both halves of equal length.
    if (length % 2 != 0) RaiseWrongData();
    message.ReadBytes(ReceivedClientVerifyData, length / 2);
    message.ReadBytes(ReceivedServerVerifyData, length / 2);
  }
}

// Stores the verify data of a finished handshake for the next renegotiation. The received copy
// belongs to an earlier exchange and is dropped, so it stays empty until CheckReceived fills it
// again. SetServerVerifyData does the same for the other half.
void TTLSRenegotiationIndicationExtension::SetClientVerifyData(const TBytes& data, int offset, int count) {
  ClientVerifyData = CopyRange(data, offset, count);
  ReceivedClientVerifyData.clear();
}

void TTLSRenegotiationIndicationExtension::SetServerVerifyData(const TBytes& data, int offset, int count) {
  ServerVerifyData = CopyRange(data, offset, count);
  ReceivedServerVerifyData.clear();
}

// Empties the stored and the received halves. Renegotiating and SecureRenegotiation keep their
// values.
void TTLSRenegotiationIndicationExtension::ClearVerifyData() {
  ClientVerifyData.clear();
  ServerVerifyData.clear();
  ReceivedClientVerifyData.clear();
  ReceivedServerVerifyData.clear();
}

// Called on the connection's own extension with the one parsed from the peer's hello. It takes
// over the received halves and then compares them with the stored ones. The first handshake
// records that the peer supports secure renegotiation; later ones depend on that record.
void TTLSRenegotiationIndicationExtension::CheckReceived(const TTLSRenegotiationIndicationExtension& received) {
  ReceivedClientVerifyData = received.ReceivedClientVerifyData;
  ReceivedServerVerifyData = received.ReceivedServerVerifyData;
  if (!Renegotiating) {
    // Testing the client half is enough in a first handshake. A server reads no other half, and a
    // client reads two halves of equal length, so an empty first half means an empty second one.
    if (!ReceivedClientVerifyData.empty()) RaiseInvalidMessage();
    SecureRenegotiation = true;
    return;
  }
  // SecureRenegotiation is set by a successful first handshake. Without it there is no proof that
  // the peer takes part in the binding, and the renegotiation is denied before any data is
  // compared.
  if (!SecureRenegotiation) QsUtils::RaiseError(seRenegotiationDenied);
  // A missing value is told apart from a wrong one: empty data is an invalid message, while data
  // that differs from the stored value raises seInvalidRenegotiationInfo.
  if (ReceivedClientVerifyData.empty()) RaiseInvalidMessage();
  if (ReceivedClientVerifyData != ClientVerifyData) QsUtils::RaiseError(seInvalidRenegotiationInfo);
  // A client sends just its own half, so a server is done here. A client goes on to compare the
  // server's half as well.
  if (IsServerSide) return;
  if (ReceivedServerVerifyData != ServerVerifyData) QsUtils::RaiseError(seInvalidRenegotiationInfo);
}

void TTLSRenegotiationIndicationExtension::AssignFrom(const TTLSHelloExtension& source) {
  const auto& other = static_cast<const TTLSRenegotiationIndicationExtension&>(source);
  Renegotiating = other.Renegotiating;
  ClientVerifyData = other.ClientVerifyData;
  ServerVerifyData = other.ServerVerifyData;
  ReceivedClientVerifyData = other.ReceivedClientVerifyData;
  ReceivedServerVerifyData = other.ReceivedServerVerifyData;
  SecureRenegotiation = other.SecureRenegotiation;
}

// ---------------------------------------------------------------------------
// server_name

void TTLSServerNameExtension::WriteData(THandshakeMessage& message) {
  // A server's answer is an empty body, the form that ReadData accepts on the client side.
  if (IsServerSide) return;
  if (ServerNames.empty()) ServerNames.emplace_back();
  std::size_t total = 0;
  // Each entry costs 3 bytes besides the name: one for the type and two for the length. The single
  // name "example.com" (11 bytes) gives a list length of 14 and a body of 16 bytes with the list's
  // own prefix.
  for (const std::string& name : ServerNames) total += 3 + name.size();
  WriteLength16(message, total);
  for (const std::string& name : ServerNames) {
    message.WriteUInt8(0);  // host_name
    WriteLength16(message, name.size());
    message.WriteBytes(TBytes(name.begin(), name.end()));
  }
}

void TTLSServerNameExtension::ReadData(THandshakeMessage& message) {
  // Cleared before parsing, so names from an earlier read do not remain. After a server's empty
  // acknowledgement the list is therefore empty.
  ServerNames.clear();
  // An empty body is a server's acknowledgement; a client's is malformed.
  if (message.Remaining() == 0) {
    if (IsServerSide) RaiseInvalidMessage();
    return;
  }
  // A non-empty list that fills the body exactly; each entry a type, a
  // non-empty name within the list (malformed: decode_error).
  if (message.Remaining() < 2) RaiseInvalidMessage();
  const int listLength = message.ReadUInt16();
  // Remaining no longer counts the two prefix bytes, so equality means that the list ends exactly
  // at the body's end. The loop below can then use Remaining as its end condition without a
  // counter of its own.
  if (listLength == 0 || listLength != message.Remaining()) RaiseInvalidMessage();
  while (message.Remaining() > 0) {
    if (message.Remaining() < 3) RaiseInvalidMessage();
    const int type = message.ReadUInt8();
    const int length = message.ReadUInt16();
    if (length == 0 || length > message.Remaining()) RaiseInvalidMessage();
    // A type other than host_name rejects the whole extension instead of being skipped. The
    // entry's length has been checked by then, so a malformed entry is reported as an invalid
    // message first.
    if (type != 0) RaiseWrongData();
    TBytes name;
    message.ReadBytes(name, length);
    ServerNames.push_back(BytesToText(name));
  }
}

void TTLSServerNameExtension::AssignFrom(const TTLSHelloExtension& source) {
  ServerNames = static_cast<const TTLSServerNameExtension&>(source).ServerNames;
}

// ---------------------------------------------------------------------------
// max_fragment_length

void TTLSMaxFragmentLengthExtension::WriteData(THandshakeMessage& message) {
  const int value = static_cast<int>(MaxFragmentLength);
  // Restricts the value to the four lengths that have a wire code. A member that holds anything
  // else cannot be sent.
  if (value < mfl_2_9 || value > mfl_2_12) QsUtils::RaiseError(seInvalidInputArgs);
  // The wire codes run from 1 to 4 while the ordinals start at 0. ReadData takes the 1 off again,
  // so wire value 3 becomes ordinal 2.
  message.WriteUInt8(static_cast<Byte>(value + 1));
}

void TTLSMaxFragmentLengthExtension::ReadData(THandshakeMessage& message) {
  if (message.Remaining() != 1) RaiseWrongData();
  const int value = message.ReadUInt8();
  if (value < 1 || value > 4) RaiseWrongData();
  MaxFragmentLength = static_cast<TQsMaxFragmentLengthType>(value - 1);
}

int TTLSMaxFragmentLengthExtension::GetFragmentLength() const {
  switch (MaxFragmentLength) {
    case mfl_2_9: return 512;
    case mfl_2_10: return 1024;
    case mfl_2_11: return 2048;
    case mfl_2_12: return 4096;
  }
  // Reached when the member is none of the four negotiable values. The result is then 16384, the
  // ordinary TLS maximum of 2^14 bytes.
  return 16384;
}

void TTLSMaxFragmentLengthExtension::AssignFrom(const TTLSHelloExtension& source) {
  MaxFragmentLength = static_cast<const TTLSMaxFragmentLengthExtension&>(source).MaxFragmentLength;
}

// ---------------------------------------------------------------------------
// record_size_limit

void TTLSRecordSizeLimitExtension::WriteData(THandshakeMessage& message) { message.WriteUInt16(RecordSizeLimit); }

void TTLSRecordSizeLimitExtension::ReadData(THandshakeMessage& message) {
  if (message.Remaining() != 2) RaiseWrongData();
  int value = message.ReadUInt16();
  // RFC 8449 4: a server must accept a limit above what its protocol
  // allows (the client may support larger records); it can never send
  // more than the protocol's maximum anyway.
  if (IsServerSide && value > MaxRecordSizeLimit) value = MaxRecordSizeLimit;
  // Goes through the setter so that a received limit meets the same range check as a local one.
  // After the clamp above, a server can fail here just on a limit that is too small, a client also
  // on one that is too large.
  SetRecordSizeLimit(value);
}

// Takes an int so that the range is checked before the value is narrowed to 16 bits. A value
// outside the bounds raises and leaves the stored limit unchanged.
void TTLSRecordSizeLimitExtension::SetRecordSizeLimit(int value) {
  if (value < MinRecordSizeLimit || value > MaxRecordSizeLimit) RaiseWrongData();
  RecordSizeLimit = static_cast<std::uint16_t>(value);
}

void TTLSRecordSizeLimitExtension::AssignFrom(const TTLSHelloExtension& source) {
  RecordSizeLimit = static_cast<const TTLSRecordSizeLimitExtension&>(source).RecordSizeLimit;
}

// ---------------------------------------------------------------------------
// Extensions without members

void TTLSExtendedMasterSecretExtension::WriteData(THandshakeMessage&) {}

void TTLSExtendedMasterSecretExtension::ReadData(THandshakeMessage& message) {
  // The mere presence of this extension carries its meaning, so a body of any length is rejected.
  // The same goes for TTLSPostHandshakeAuthExtension.
  if (message.Remaining() != 0) RaiseWrongData();
}

void TTLSPostHandshakeAuthExtension::WriteData(THandshakeMessage&) {}

void TTLSPostHandshakeAuthExtension::ReadData(THandshakeMessage& message) {
  if (message.Remaining() != 0) RaiseWrongData();
}

void TTLSCertificateStatusRequestExtension::WriteData(THandshakeMessage& message) {
  // The body is 5 bytes: the status type and two empty lists, each given by a zero length.
  message.WriteUInt8(1);   // status_type ocsp
  message.WriteUInt16(0);  // responder_id_list
  message.WriteUInt16(0);  // request_extensions
}

void TTLSCertificateStatusRequestExtension::ReadData(THandshakeMessage& message) {
  // A server's empty answer (RFC 6066 8) is an empty body; a request is
  // skipped as a whole.
  if (message.Remaining() == 0) return;
  // Reads the type byte and then both two-byte list lengths as one 32-bit value. This makes a
  // non-empty body shorter than 5 bytes fail, while the values themselves are discarded.
  message.ReadUInt8();
  message.ReadUInt32();
  message.Skip(message.Remaining());
}

void TTLSSignedCertificateTimestampExtension::WriteData(THandshakeMessage&) {}

void TTLSSignedCertificateTimestampExtension::ReadData(THandshakeMessage& message) {
  // The content is dropped without being parsed or stored; the item in the list merely shows that
  // the extension was received.
  message.Skip(message.Remaining());
}

void TTLSChannelIdExtension::WriteData(THandshakeMessage&) {}

void TTLSChannelIdExtension::ReadData(THandshakeMessage& message) { message.Skip(message.Remaining()); }

// ---------------------------------------------------------------------------
// session_ticket

void TTLSSessionTicketExtension::WriteData(THandshakeMessage& message) { message.WriteBytes(Ticket); }

// The ticket has no length prefix inside the body, so it is whatever the body holds. An empty body
// gives an empty ticket.
void TTLSSessionTicketExtension::ReadData(THandshakeMessage& message) { Ticket = ReadRest(message); }

void TTLSSessionTicketExtension::AssignFrom(const TTLSHelloExtension& source) {
  Ticket = static_cast<const TTLSSessionTicketExtension&>(source).Ticket;
}

// ---------------------------------------------------------------------------
// signature_algorithms, signature_algorithms_cert

std::unique_ptr<TTLSSignatureAlgorithmsExtension> TTLSSignatureAlgorithmsExtension::CreateDefault() {
  // The order of the calls to Add is the order on the wire, where earlier entries rank higher in
  // preference. The 15 schemes give a list length of 30 and a body of 32 bytes.
  auto result = std::make_unique<TTLSSignatureAlgorithmsExtension>();
  for (TQsSSLSignatureScheme scheme :
       {ssRSA_PKCS1_SHA256, ssRSA_PKCS1_SHA384, ssRSA_PKCS1_SHA512, ssECDSA_SECP256r1_SHA256,
        ssECDSA_SECP384r1_SHA384, ssECDSA_SECP521r1_SHA512, ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_RSAE_SHA384,
        ssRSA_PSS_RSAE_SHA512, ssRSA_PSS_PSS_SHA256, ssRSA_PSS_PSS_SHA384, ssRSA_PSS_PSS_SHA512, ssRSA_PKCS1_SHA1,
        ssECDSA_SHA1, ssEd25519})
    result->Add(scheme);
  return result;
}

bool TTLSSignatureAlgorithmsExtension::Contains(TQsSSLSignatureScheme scheme) const {
  for (int i = 0; i < Count; ++i)
    if (Schemes[i] == scheme) return true;
  return false;
}

void TTLSSignatureAlgorithmsExtension::Add(TQsSSLSignatureScheme scheme) {
  // A repeated scheme raises here, whereas ReadData silently drops it. Both keep the rule that
  // each scheme occurs once, and the fixed size of Schemes relies on it.
  if (Contains(scheme)) QsUtils::RaiseError(seDuplicateKExNamedGroup);
  // Every scheme fits: the room holds each value of the enumeration once.
  Schemes[Count++] = scheme;
}

// Finds the scheme by its hash and key algorithm. The table is scanned in ordinal order, so the
// lowest matching ordinal wins where several schemes share the pair. A pair without a match raises
// seInvalidSignatureSchemeAlgorithm.
void TTLSSignatureAlgorithmsExtension::AddByAlgorithms(TQsHashAlgorithm hash, TQsAsymmetricAlgorithm signature) {
  for (int i = 0; i < QsSignatureSchemeRoom; ++i) {
    const auto scheme = static_cast<TQsSSLSignatureScheme>(i);
    if (SchemeHash(scheme) == hash && SchemeKeyAlgorithm(scheme) == signature) {
      Add(scheme);
      return;
    }
  }
  QsUtils::RaiseError(seInvalidSignatureSchemeAlgorithm);
}

TQsSSLSignatureScheme TTLSSignatureAlgorithmsExtension::GetScheme(int index) const {
  if (index < 0 || index >= Count) RaiseIndexError(index);
  return Schemes[index];
}

void TTLSSignatureAlgorithmsExtension::WriteData(THandshakeMessage& message) {
  // An empty list is a malformed extension (a reader answers decode_error):
  // a list of received codes none of which is known is never sent on.
  if (Count == 0) RaiseInvalidMessage();
  // The prefix counts bytes, not entries: 15 schemes give 30.
  message.WriteUInt16(static_cast<std::uint16_t>(Count * 2));
  for (int i = 0; i < Count; ++i) message.WriteUInt16(SchemeCode(Schemes[i]));
}

void TTLSSignatureAlgorithmsExtension::ReadData(THandshakeMessage& message) {
  // Reset before the checks, so a body that is rejected leaves the list empty and not with its
  // earlier content.
  Count = 0;
  // A non-empty list of two-byte codes that fills the body exactly
  // (otherwise decode_error).
  if (message.Remaining() < 2) RaiseInvalidMessage();
  const int length = message.ReadUInt16();
  // Once the two prefix bytes are read, the length must match the rest of the body. A prefix of 6
  // needs exactly 6 more bytes and yields 3 codes; 5 fails for being odd, and 0 for being empty.
  if (length == 0 || length % 2 != 0 || length != message.Remaining()) RaiseInvalidMessage();
  // The whole list is read; each known scheme is kept once, at its first
  // place, so the room (one slot per scheme) always suffices.
  const int n = length / 2;
  for (int i = 0; i < n; ++i) {
    TQsSSLSignatureScheme scheme;
    // The order of the two tests matters: scheme has a value only when CodeToScheme returns true,
    // so Contains must come second. Codes without a known scheme are ignored, and the list may end
    // up empty without an error here.
    if (CodeToScheme(message.ReadUInt16(), scheme) && !Contains(scheme)) Schemes[Count++] = scheme;
  }
}

void TTLSSignatureAlgorithmsExtension::AssignFrom(const TTLSHelloExtension& source) {
  const auto& other = static_cast<const TTLSSignatureAlgorithmsExtension&>(source);
  // Slots past Count keep their old values. They are not read, since the loops and the index check
  // stop at Count.
  Count = other.Count;
  for (int i = 0; i < Count; ++i) Schemes[i] = other.Schemes[i];
}

// ---------------------------------------------------------------------------
// application_layer_protocol_negotiation

void TTLSApplicationLayerProtocolNegotiationExtension::WriteData(THandshakeMessage& message) {
  std::size_t total = 0;
  // One length byte is added per name. "h2" and "http/1.1" give 3 + 9 = 12, so the prefix is 12
  // and the body 14 bytes.
  for (const std::string& name : Protocols) total += 1 + name.size();
  WriteLength16(message, total);
  for (const std::string& name : Protocols) {
    // Protocol names are limited to 255 bytes by their one-byte prefix, and a longer one raises
    // seInvalidInputArgs.
    WriteLength8(message, name.size());
    message.WriteBytes(TBytes(name.begin(), name.end()));
  }
}

void TTLSApplicationLayerProtocolNegotiationExtension::ReadData(THandshakeMessage& message) {
  Protocols.clear();
  // An empty body is accepted and leaves Protocols empty.
  if (message.Remaining() == 0) return;
  int listLength = message.ReadUInt16();
  while (listLength > 0) {
    const int length = message.ReadUInt8();
    TBytes name;
    message.ReadBytes(name, length);
    Protocols.push_back(BytesToText(name));
    listLength -= length + 1;
  }
}

void TTLSApplicationLayerProtocolNegotiationExtension::AssignFrom(const TTLSHelloExtension& source) {
  Protocols = static_cast<const TTLSApplicationLayerProtocolNegotiationExtension&>(source).Protocols;
}

// ---------------------------------------------------------------------------
// supported_groups

bool TTLSSupportedGroupsExtension::Contains(TQsKExNamedGroupType group) const {
  for (int i = 0; i < Count; ++i)
    if (Groups[i] == group) return true;
  return false;
}

// Appends in order of preference. The range check matters because AddFiniteFieldGroup and AddCurve
// pass on ordinals they have computed by a cast; the duplicate check keeps the fixed array from
// overflowing.
void TTLSSupportedGroupsExtension::AddGroup(TQsKExNamedGroupType group) {
  const int ordinal = static_cast<int>(group);
  if (ordinal < 0 || ordinal >= QsNamedGroupRoom) QsUtils::RaiseError(seInvalidInputArgs);
  if (Contains(group)) QsUtils::RaiseError(seDuplicateKExNamedGroup);
  // Every group fits: the room holds each value of the enumeration once.
  Groups[Count++] = group;
}

// The index counts from kex_ffDHE2048, so 0 adds that group and 1 the one after it in the
// enumeration.
void TTLSSupportedGroupsExtension::AddFiniteFieldGroup(int index) {
  AddGroup(static_cast<TQsKExNamedGroupType>(static_cast<int>(kex_ffDHE2048) + index));
}

// Casts the ordinal unchanged, so the curves must have the same ordinals in TQsECName and
// TQsKExNamedGroupType.
void TTLSSupportedGroupsExtension::AddCurve(TQsECName curve) {
  AddGroup(static_cast<TQsKExNamedGroupType>(static_cast<int>(curve)));
}

// Grease is reset together with the count, because WriteData accepts a list that consists of a
// GREASE code alone.
void TTLSSupportedGroupsExtension::Clear() {
  Count = 0;
  Grease = gtNone;
}

TQsKExNamedGroupType TTLSSupportedGroupsExtension::GetGroup(int index) const {
  if (index < 0 || index >= Count) RaiseIndexError(index);
  return Groups[index];
}

void TTLSSupportedGroupsExtension::WriteData(THandshakeMessage& message) {
  // An empty list is a malformed extension (a reader answers decode_error):
  // a list of received codes none of which is known is never sent on.
  if (Count == 0 && Grease == gtNone) RaiseInvalidMessage();
  // The GREASE code is written ahead of the real groups and is not part of Count, hence the extra
  // 2 bytes. Three groups with GREASE give a list length of 3 * 2 + 2 = 8.
  if (Grease != gtNone) {
    message.WriteUInt16(static_cast<std::uint16_t>(Count * 2 + 2));
    message.WriteUInt16(QsSSLExtensions::GreaseCode(Grease));
  } else {
    message.WriteUInt16(static_cast<std::uint16_t>(Count * 2));
  }
  for (int i = 0; i < Count; ++i) message.WriteUInt16(GroupCode(Groups[i]));
}

void TTLSSupportedGroupsExtension::ReadData(THandshakeMessage& message) {
  Count = 0;
  // A non-empty list of two-byte codes that fills the body exactly
  // (otherwise decode_error).
  if (message.Remaining() < 2) RaiseInvalidMessage();
  const int length = message.ReadUInt16();
  if (length == 0 || length % 2 != 0 || length != message.Remaining()) RaiseInvalidMessage();
  // As for signature schemes: the whole list, each known group once.
  const int n = length / 2;
  for (int i = 0; i < n; ++i) {
    TQsKExNamedGroupType group;
    // CodeToGroup has to succeed before group is used, so Contains is the second test. An unknown
    // code is passed over without an error, which lets a peer offer groups that are not supported
    // here.
    if (CodeToGroup(message.ReadUInt16(), group) && !Contains(group)) Groups[Count++] = group;
  }
}

void TTLSSupportedGroupsExtension::AssignFrom(const TTLSHelloExtension& source) {
  const auto& other = static_cast<const TTLSSupportedGroupsExtension&>(source);
  Count = other.Count;
  for (int i = 0; i < Count; ++i) Groups[i] = other.Groups[i];
  Grease = other.Grease;
}

// ---------------------------------------------------------------------------
// ec_point_formats

void TTLSEllipticCurvePointFormatsExtension::WriteData(THandshakeMessage& message) {
  if (Formats.Empty()) Formats = TQsECPointFormats{ecpfUncompressed};
  // Only the uncompressed form is ever offered (RFC 8422 5.1.2 deprecates
  // the others).
  message.WriteUInt8(1);
  message.WriteUInt8(0);
}

void TTLSEllipticCurvePointFormatsExtension::ReadData(THandshakeMessage& message) {
  Formats = TQsECPointFormats{};
  if (message.Remaining() == 0) return;
  const int count = message.ReadUInt8();
  for (int i = 0; i < count; ++i) {
    const int value = message.ReadUInt8();
    // The wire codes 0 to 2 equal the ordinals of TQsECPointFormat, which permits the direct cast.
    // Higher codes are ignored, and a repeated code has no further effect on the set.
    if (value <= 2) Formats.Include(static_cast<TQsECPointFormat>(value));
  }
}

void TTLSEllipticCurvePointFormatsExtension::AssignFrom(const TTLSHelloExtension& source) {
  Formats = static_cast<const TTLSEllipticCurvePointFormatsExtension&>(source).Formats;
}

// ---------------------------------------------------------------------------
// psk_key_exchange_modes

void TTLSPskKeyExchangeModesExtension::WriteData(THandshakeMessage& message) {
  // The body is a count byte followed by one byte per mode, 0 for kemPskOnly and 1 for
  // kemPskWithECDHE. Both modes together give the bytes 2, 0, 1.
  if (Modes.Contains(kemPskOnly) && Modes.Contains(kemPskWithECDHE)) {
    message.WriteUInt8(2);
    message.WriteUInt8(0);
    message.WriteUInt8(1);
  } else {
    message.WriteUInt8(1);
    // Mode 1 is written when the set is exactly kemPskWithECDHE; any other set that reaches this
    // branch, the empty one included, is written as mode 0.
    message.WriteUInt8(Modes == TQsPskKeyExchangeModes{kemPskWithECDHE} ? 1 : 0);
  }
}

void TTLSPskKeyExchangeModesExtension::ReadData(THandshakeMessage& message) {
  Modes = TQsPskKeyExchangeModes{};
  if (message.Remaining() == 0) return;
  const int count = message.ReadUInt8();
  for (int i = 0; i < count; ++i) {
    const int value = message.ReadUInt8();
    // Unknown modes are skipped, so the set may stay empty although the peer sent some. The cast
    // relies on the ordinals being equal to the wire codes.
    if (value <= 1) Modes.Include(static_cast<TQsPskKeyExchangeMode>(value));
  }
}

void TTLSPskKeyExchangeModesExtension::AssignFrom(const TTLSHelloExtension& source) {
  Modes = static_cast<const TTLSPskKeyExchangeModesExtension&>(source).Modes;
}

// ---------------------------------------------------------------------------
// padding

void TTLSClientHelloPaddingExtension::WriteData(THandshakeMessage& message) {
  // Writes zero bytes, the content the padding extension calls for. PadLength counts these alone,
  // without the extension's four header bytes.
  if (PadLength > 0) message.WriteBytes(TBytes(static_cast<std::size_t>(PadLength), 0));
}

void TTLSClientHelloPaddingExtension::ReadData(THandshakeMessage& message) {
  // Just the length is kept. It is stored before Skip, because Remaining is 0 afterwards.
  PadLength = message.Remaining();
  message.Skip(PadLength);
}

void TTLSClientHelloPaddingExtension::AssignFrom(const TTLSHelloExtension& source) {
  PadLength = static_cast<const TTLSClientHelloPaddingExtension&>(source).PadLength;
}

// ---------------------------------------------------------------------------
// early_data

void TTLSEarlyDataExtension::WriteData(THandshakeMessage& message) {
  // The extension has two forms, and the value selects one. Zero gives the empty body used in
  // hello messages; any other value gives the four-byte maximum that goes with a session ticket. A
  // maximum of 0 can therefore not be sent in the four-byte form.
  if (MaxEarlyDataSize != 0) message.WriteUInt32(MaxEarlyDataSize);
}

void TTLSEarlyDataExtension::ReadData(THandshakeMessage& message) {
  // The mirror of WriteData: the body length tells which form was received. Lengths other than 0
  // and 4 are rejected.
  switch (message.Remaining()) {
    case 0: MaxEarlyDataSize = 0; break;
    case 4: MaxEarlyDataSize = message.ReadUInt32(); break;
    default: RaiseWrongData();
  }
}

void TTLSEarlyDataExtension::AssignFrom(const TTLSHelloExtension& source) {
  MaxEarlyDataSize = static_cast<const TTLSEarlyDataExtension&>(source).MaxEarlyDataSize;
}

// ---------------------------------------------------------------------------
// supported_versions

void TTLSSupportedVersionsExtension::WriteData(THandshakeMessage& message) {
  // The two directions have different bodies. A server answers with a single two-byte version and
  // no prefix, while a client sends a list behind a one-byte length.
  if (IsServerSide) {
    message.WriteUInt16(0x0304);
    return;
  }
  TBytes list;
  // TLS 1.3 is offered under two codes, and ReadData accepts either one as the server's choice.
  // With both protocols enabled the list is 03 04 7F 1C 03 03 behind a length byte of 6, newest
  // version first. Protocols below TLS 1.2 are not listed.
  if (Versions.Contains(spTls13)) list.insert(list.end(), {0x03, 0x04, 0x7F, 0x1C});
  if (Versions.Contains(spTls12)) list.insert(list.end(), {0x03, 0x03});
  message.WriteUInt8(static_cast<Byte>(list.size()));
  message.WriteBytes(list);
}

void TTLSSupportedVersionsExtension::ReadData(THandshakeMessage& message) {
  if (!IsServerSide) {
    if (message.Remaining() != 2) RaiseWrongData();
    const std::uint16_t version = message.ReadUInt16();
    // Any other version is rejected, since this extension in a server's answer serves to select
    // TLS 1.3. Both accepted codes lead to the same SelectedVersion.
    if (version != 0x0304 && version != 0x7F1C) RaiseWrongData();
    SelectedVersion = spTls13;
    return;
  }
  Versions = TQsSSLProtocols{};
  // The prefix counts bytes and each version takes two. A prefix of 6 with 03 04 7F 1C 03 03 gives
  // 3 pairs: the first adds spTls13, the second is skipped for its major byte and the third adds
  // spTls12.
  const int pairs = message.ReadUInt8() / 2;
  for (int i = 0; i < pairs; ++i) {
    const int major = message.ReadUInt8();
    const int minor = message.ReadUInt8();
    // Versions with another major byte, GREASE values among them, are ignored instead of failing
    // the hello. Unknown minor bytes fall through the switch in the same way.
    if (major != 3) continue;
    switch (minor) {
      case 4: Versions.Include(spTls13); break;
      case 3: Versions.Include(spTls12); break;
      case 2: Versions.Include(spTls11); break;
      case 1: Versions.Include(spTls1); break;
      default: break;
    }
  }
}

void TTLSSupportedVersionsExtension::AssignFrom(const TTLSHelloExtension& source) {
  const auto& other = static_cast<const TTLSSupportedVersionsExtension&>(source);
  // Both results are copied, though a read fills just one of them: SelectedVersion on the client
  // and Versions on the server.
  SelectedVersion = other.SelectedVersion;
  Versions = other.Versions;
}

// ---------------------------------------------------------------------------
// cookie

void TTLSCookieExtension::WriteData(THandshakeMessage& message) {
  WriteLength16(message, Cookie.size());
  message.WriteBytes(Cookie);
}

void TTLSCookieExtension::ReadData(THandshakeMessage& message) {
  // The cookie has its own two-byte length inside the body. A prefix that claims more bytes than
  // the body holds makes ReadBytes fail.
  const int length = message.ReadUInt16();
  message.ReadBytes(Cookie, length);
}

void TTLSCookieExtension::AssignFrom(const TTLSHelloExtension& source) {
  Cookie = static_cast<const TTLSCookieExtension&>(source).Cookie;
}

// ---------------------------------------------------------------------------
// The list

void TTLSHelloExtensions::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) RaiseIndexError(index);
}

// The list keeps ownership. The pointer survives later additions, since the vector holds pointers
// and not the objects, but it dangles once the item is replaced, deleted or cleared.
TTLSHelloExtension* TTLSHelloExtensions::GetExtension(int index) const {
  CheckIndex(index);
  return Items[static_cast<std::size_t>(index)].get();
}

// Destroys the item that was at this index. The caller must pass a non-null extension of a type
// that is not elsewhere in the list, because Add is where those two conditions are tested.
void TTLSHelloExtensions::SetExtension(int index, std::unique_ptr<TTLSHelloExtension> extension) {
  CheckIndex(index);
  Items[static_cast<std::size_t>(index)] = std::move(extension);
}

// Takes ownership and returns the new index. The list holds each known type once. Unknown
// extensions share one type, so they are told apart by their wire code: two with different codes
// may stand side by side, two with the same code clash.
int TTLSHelloExtensions::Add(std::unique_ptr<TTLSHelloExtension> extension) {
  if (!extension) QsUtils::RaiseError(seInvalidInputArgs);
  const TTLSExtensionType type = extension->GetExtensionType();
  for (const auto& item : Items) {
    const bool duplicate = type == etUnknown
                               ? item->GetExtensionCode() == extension->GetExtensionCode()
                               : item->GetExtensionType() == type;
    if (!duplicate) continue;
    // A second GREASE extension is not an error. The one passed in is destroyed, the list stays as
    // it was and the result is 0.
    if (item->GetExtensionType() == etGrease) return 0;
    QsUtils::RaiseErrorFmt(seExtensionClassDuplicated, QsConsts::ErrorMessage(seExtensionClassDuplicated),
                           QsFunctions::ClassNameOf(extension.get()).c_str());
  }
  Items.push_back(std::move(extension));
  return GetCount() - 1;
}

void TTLSHelloExtensions::Assign(const TTLSHelloExtensions& source) {
  // Clear would otherwise empty the source before it is copied.
  if (&source == this) return;
  Clear();
  for (const auto& item : source.Items) {
    // Makes a deep copy: each item is rebuilt through its own class, so the two lists share no
    // objects.
    std::unique_ptr<TTLSHelloExtension> copy = item->ClassType()->Create();
    copy->Assign(item.get());
    // An unknown extension's Assign leaves the code; a copied list keeps
    // each item's code, else two unknown items would clash.
    if (auto* unknown = dynamic_cast<TTLSUnknownExtension*>(copy.get()))
      unknown->ExtensionCode = static_cast<const TTLSUnknownExtension&>(*item).ExtensionCode;
    Add(std::move(copy));
  }
}

void TTLSHelloExtensions::Delete(int index) {
  CheckIndex(index);
  Items.erase(Items.begin() + index);
}

void TTLSHelloExtensions::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(Items[static_cast<std::size_t>(index1)], Items[static_cast<std::size_t>(index2)]);
}

// Compares ClassInfo addresses, so it finds the exact class. The result is -1 when the list has
// none.
int TTLSHelloExtensions::IndexOfClass(TTLSHelloExtensionClass cls) const {
  for (int i = 0; i < GetCount(); ++i)
    if (Items[static_cast<std::size_t>(i)]->ClassType() == cls) return i;
  return -1;
}

TTLSHelloExtensionClass TTLSHelloExtensions::ClassByType(TTLSExtensionType type) {
  const int index = static_cast<int>(type);
  if (index < 0 || index >= QsTLSExtensionTypeCount) QsUtils::RaiseError(seInvalidInputArgs);
  return ExtensionClasses[index];
}

// The table is searched first, then the GREASE pattern. 0x7A7A is found in the table and 0x1A1A by
// its pattern, and both give the GREASE class. Any other code falls to TTLSUnknownExtension, so
// the result is never null.
TTLSHelloExtensionClass TTLSHelloExtensions::ClassByCode(std::uint16_t code) {
  for (int i = 0; i < QsTLSExtensionTypeCount; ++i)
    if (ExtensionCodes[i] == code) return ExtensionClasses[i];
  if (QsSSLExtensions::IsGreaseCode(code)) return &TTLSGreaseExtension::ClassInfo;
  return &TTLSUnknownExtension::ClassInfo;
}

namespace {

// In TLS 1.3 the server's extensions are split over two messages. These types go into the one with
// type htServerHello, and the others into EncryptedExtensions. The cookie belongs here because a
// HelloRetryRequest has the ServerHello type too.
bool IsServerHelloExtension(TTLSExtensionType type) {
  return type == etSupportedVersions || type == etPreSharedKey || type == etCookie || type == etKeyShare;
}

// The whole handshake message a padded ClientHello is made to fill.
constexpr int PaddedHelloLength = 512;

}  // namespace

// Writes a two-byte block length and then each item as code, length and body. The lengths are
// written as zeros first and patched once the end position is known. The call also changes the
// list: it reorders items, sets their side and may append a padding item.
void TTLSHelloExtensions::WriteExtensions(THandshakeMessage& message, bool isServerSide, TQsSSLProtocol protocol) {
  // Without items not even the block length is written. ReadExtensions accepts a message that ends
  // at this point.
  if (Items.empty()) return;
  const int blockStart = message.WriteUInt16(0);
  // A padding item left by an earlier call was sized for that message. It must go, both because
  // the size is worked out again below and because Add would reject a second one.
  Remove<TTLSClientHelloPaddingExtension>();

  // GREASE first, pre_shared_key last.
  for (int i = 1; i < GetCount(); ++i)
    if (GetExtension(i)->GetExtensionType() == etGrease) {
      // Swaps instead of inserting, so the item that was first moves to the place of the GREASE
      // one. This step comes before the pre_shared_key step, which then cannot disturb it.
      Exchange(0, i);
      break;
    }
  for (int i = 0; i + 1 < GetCount(); ++i)
    if (GetExtension(i)->GetExtensionType() == etPreSharedKey) {
      // TLS 1.3 requires pre_shared_key to be the last extension of a ClientHello. The loop stops
      // before the last index, where no swap is needed. A list A, PSK, B, C becomes A, C, B, PSK.
      Exchange(i, GetCount() - 1);
      break;
    }

  bool pskWritten = false;
  for (const auto& item : Items) {
    // Has to be set before WriteData, since bodies such as server_name, renegotiation_info and
    // supported_versions differ by side.
    item->IsServerSide = isServerSide;
    const TTLSExtensionType type = item->GetExtensionType();
    if (protocol == spTls13) {
      // Filters one common list for both server messages. With key_share and ALPN in the list,
      // ServerHello carries key_share and EncryptedExtensions carries ALPN. The skip happens
      // before the code is written, so a filtered item leaves no trace in the message.
      if (message.HandshakeType == htServerHello && !IsServerHelloExtension(type)) continue;
      if (message.HandshakeType == htEncryptedExtensions && IsServerHelloExtension(type)) continue;
    }
    message.WriteUInt16(item->GetExtensionCode());
    const int lengthAt = message.WriteUInt16(0);
    item->WriteData(message);
    // The length field itself takes 2 bytes at lengthAt and is not counted. An empty body thus
    // gives 0.
    const int length = message.GetEndPosition() - (lengthAt + 2);
    if (length > 0xFFFF) QsUtils::RaiseError(seInvalidInputArgs);
    message.SetUInt16At(static_cast<std::uint16_t>(length), lengthAt);
    // Set just for an item that was really written, as a filtered one has left the loop body
    // before this line.
    if (type == etPreSharedKey) pskWritten = true;
  }

  // Padding is written last, so it is left out when pre_shared_key has been written, which must
  // stay the final extension.
  if (!isServerSide && !pskWritten) {
    // The handshake header and the padding extension's own header count.
    const int used = message.GetBodyLength() + 8;
    // The 8 bytes are 4 for the handshake header and 4 for the padding's code and length. A body
    // of 300 bytes gives 308 used and 204 of padding, 512 in total. From a body of 504 bytes on,
    // no padding is added.
    const int padLength = PaddedHelloLength - used;
    if (padLength > 0) {
      auto padding = std::make_unique<TTLSClientHelloPaddingExtension>();
      padding->PadLength = padLength;
      padding->IsServerSide = false;
      // Kept because Add moves the ownership into the list. The object itself stays where it is,
      // so the pointer remains valid for the writes below. Adding is possible here since the loop
      // over Items has ended.
      TTLSClientHelloPaddingExtension* written = padding.get();
      Add(std::move(padding));
      message.WriteUInt16(written->GetExtensionCode());
      message.WriteUInt16(static_cast<std::uint16_t>(padLength));
      written->WriteData(message);
    }
  }

  // Computed last, so that the padding is included in the block length.
  const int blockLength = message.GetEndPosition() - (blockStart + 2);
  if (blockLength > 0xFFFF) QsUtils::RaiseError(seInvalidInputArgs);
  message.SetUInt16At(static_cast<std::uint16_t>(blockLength), blockStart);
}

namespace {

// A message for reading that holds a copy of the next count bytes of
// source as its body, so that a reader cannot go past them; source's
// position then moves over them.
struct TSubMessage {
  TSubMessage(THandshakeMessage& source, int count) {
    // Checked before anything is copied, so a length field that exceeds its container is rejected
    // as an invalid message.
    if (count < 0 || count > source.Remaining()) RaiseInvalidMessage();
    // Rebuilds a four-byte handshake header, type and 24-bit length, because CreateForReading
    // expects a whole message. A count of 300 gives the length bytes 00 01 2C.
    Data = {HandshakeTypeCodes[source.HandshakeType], static_cast<Byte>(count >> 16), static_cast<Byte>(count >> 8),
            static_cast<Byte>(count)};
    const TBytes body = source.ReadBytes(count);
    Data.insert(Data.end(), body.begin(), body.end());
    Message = THandshakeMessage::CreateForReading(Data, 0);
    Message->HandshakeType = source.HandshakeType;
  }
  // Must outlive Message and must not be resized after the constructor. As it is declared first,
  // it is destroyed after Message.
  TBytes Data;  // the header and the body; the message reads it in place
  std::unique_ptr<THandshakeMessage> Message;
};

}  // namespace

// Reads the block length, then each item, and adds the parsed extensions to the list. Existing
// items are not cleared, so they count as duplicates of what is read. When an item fails, those
// added before it remain in the list.
void TTLSHelloExtensions::ReadExtensions(THandshakeMessage& message, bool isServerSide) {
  // A message that ends before the block has no extensions, which is not an error.
  if (message.Remaining() == 0) return;
  const int total = message.ReadUInt16();
  // The block may not run past the message; its items may not run past it.
  TSubMessage block(message, total);
  THandshakeMessage& items = *block.Message;
  // One to three stray bytes at the end are not ignored: the loop runs again and fails, because a
  // code and a length need four bytes.
  while (items.Remaining() >= 1) {
    const std::uint16_t code = items.ReadUInt16();
    const int length = items.ReadUInt16();
    // Each body is read from its own bounded copy, so bytes a class leaves
    // unread never shift the next item.
    TSubMessage body(items, length);
    std::unique_ptr<TTLSHelloExtension> extension = ClassByCode(code)->Create();
    // Names the side that is reading, so true means the body came from a client. It has to precede
    // ReadData, which chooses the expected form by it.
    extension->IsServerSide = isServerSide;
    extension->ReadData(*body.Message);
    // The unknown and GREASE classes keep the code they were read with.
    if (auto* unknown = dynamic_cast<TTLSUnknownExtension*>(extension.get())) unknown->ExtensionCode = code;
    if (auto* grease = dynamic_cast<TTLSGreaseExtension*>(extension.get())) grease->ExtensionCode = code;
    // A type or unknown code that occurs twice in the block raises here. Further GREASE extensions
    // are dropped, so the first one received is kept.
    Add(std::move(extension));
  }
}
