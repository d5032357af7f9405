// The extensions that TLS hello messages carry (ClientHello, ServerHello and
// HelloRetryRequest, EncryptedExtensions, and the extension blocks of the
// TLS 1.3 CertificateRequest and NewSessionTicket): one class per extension
// kind that keeps its settings or received values and reads and writes its
// own body, and TTLSHelloExtensions, the owning list that frames a whole
// extensions block.
//
// Guarantees:
// - Reading never looks past the received bytes: the block and each
//   extension body are read from bounded copies, so a class that asks for
//   more than its body holds fails with seInvalidMessage, and bytes a class
//   leaves unread never shift the next item. A declared length that runs
//   past its container raises seInvalidMessage, a malformed body
//   seWrongExtensionData (or the code named at the class); never a crash.
// - A list holds at most one extension of each class (one unknown
//   extension per code); a second one read from the wire fails the block
//   with seExtensionClassDuplicated, except that GREASE extensions beyond
//   the first are dropped.
// - Received key shares are checked before they are kept: an elliptic-curve
//   share must be a point on its curve in uncompressed form (an X25519
//   share exactly 32 bytes), and an ffdhe share Y must lie in 2 .. p - 2.
// - A failure while reading leaves the list with the extensions read before
//   it; the failing object is freed.
// - Nothing here takes a lock: a list and its extensions belong to one
//   connection's handshake at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/QsLogger.h"
#include "base/QsPersistent.h"
#include "crypto/QsBigInteger.h"
#include "rtl/RtlTypes.h"
#include "tls/QsSSLMessages.h"
#include "tls/QsSSLTypes.h"

class TQsKey;
class TQsCustomECPoint;
class TTLSHelloExtension;
class TTLSHelloExtensions;

// ---------------------------------------------------------------------------
// Vocabulary

// The extension kinds; each has one wire code (QsSSLExtensionCodes) and one
// class.
enum TTLSExtensionType : std::uint8_t {
  etUnknown,
  etServerName,
  etMaxFragmentLength,
  etRecordSizeLimit,
  etExtendedMasterSecret,
  etSessionTicket,
  etSignatureAlgorithms,
  etCertificateStatusRequest,
  etSignedCertificateTimestamp,
  etApplicationLayerProtocolNegotiation,
  etTLSChannelId,
  etSupportedGroups,
  etEllipticCurvePointFormats,
  etRenegotiationIndication,
  etClientHelloPadding,
  etSupportedVersions,
  etPskKeyExchangeModes,
  etPreSharedKey,
  etEarlyData,
  etCookie,
  etSignatureAlgorithmsCert,
  etKeyShare,
  etPostHandshakeAuth,
  etGrease
};
constexpr int QsTLSExtensionTypeCount = 24;

// The GREASE values of RFC 8701: gtNone (0x0000), then 0x0A0A .. 0xFAFA.
enum TQsGreaseType : std::uint8_t {
  gtNone,
  gt0A0A,
  gt1A1A,
  gt2A2A,
  gt3A3A,
  gt4A4A,
  gt5A5A,
  gt6A6A,
  gt7A7A,
  gt8A8A,
  gt9A9A,
  gtAAAA,
  gtBABA,
  gtCACA,
  gtDADA,
  gtEAEA,
  gtFAFA
};
constexpr int QsGreaseTypeCount = 17;

// The max_fragment_length values of RFC 6066: 2^9 .. 2^12 bytes (other
// byte values can be stored; they are refused when written).
enum TQsMaxFragmentLengthType : std::uint8_t { mfl_2_9, mfl_2_10, mfl_2_11, mfl_2_12 };

// The ec_point_formats values of RFC 8422.
enum TQsECPointFormat : std::uint8_t { ecpfUncompressed, ecpfAnsiX962CompressedPrime, ecpfAnsiX962CompressedChar2 };
using TQsECPointFormats = TQsEnumSet<TQsECPointFormat>;

// The psk_key_exchange_modes values of RFC 8446: psk_ke, psk_dhe_ke.
enum TQsPskKeyExchangeMode : std::uint8_t { kemPskOnly, kemPskWithECDHE };
using TQsPskKeyExchangeModes = TQsEnumSet<TQsPskKeyExchangeMode>;

// Room of the scheme and group arrays: every value of the enumerations.
constexpr int QsSignatureSchemeRoom = 15;
constexpr int QsNamedGroupRoom = 31;

namespace QsSSLExtensions {

// The wire code of an extension type (etUnknown 0xFFFF, etGrease 0x7A7A).
std::uint16_t ExtensionCode(TTLSExtensionType type);
// The wire code of a GREASE value (gtNone 0x0000, gt0A0A 0x0A0A, ...).
std::uint16_t GreaseCode(TQsGreaseType grease);
// Whether code is one of the 16 GREASE codes 0x0A0A .. 0xFAFA.
bool IsGreaseCode(std::uint16_t code);
// A random GREASE value among gt0A0A .. gtFAFA.
TQsGreaseType RandomGrease();

}  // namespace QsSSLExtensions

// ---------------------------------------------------------------------------
// Class references

// A class of the extension table: its name and its virtual constructor.
struct TTLSHelloExtensionClassInfo {
  const char* ClassName;
  TTLSExtensionType Type;
  std::unique_ptr<TTLSHelloExtension> (*Create)();
};
using TTLSHelloExtensionClass = const TTLSHelloExtensionClassInfo*;

// ---------------------------------------------------------------------------
// The extension base

class TTLSHelloExtension : public TQsPersistent {
 public:
  // The 16-bit wire code: the code of GetExtensionType (the unknown and
  // GREASE classes keep a code of their own).
  virtual std::uint16_t GetExtensionCode() const;
  virtual TTLSExtensionType GetExtensionType() const = 0;
  // The class-table entry of this object's class.
  virtual TTLSHelloExtensionClass ClassType() const = 0;
  // Writes the body only (no code, no length).
  virtual void WriteData(THandshakeMessage& message) = 0;
  // Reads the body: message holds exactly the body.
  virtual void ReadData(THandshakeMessage& message) = 0;
  // A new object of the same class with its members copied (see Assign).
  std::unique_ptr<TQsPersistent> Clone() const override;
  // Copies the members of another extension of this class; another class
  // raises seAssignError. nullptr does nothing.
  void Assign(const TQsPersistent* source) override;

  // Set by the list before every write and read: the local end is the
  // server (it writes the ServerHello side, or reads a ClientHello).
  bool IsServerSide = false;

 protected:
  // Copies the members of source, an object of this class.
  virtual void AssignFrom(const TTLSHelloExtension& source) = 0;
};

// ---------------------------------------------------------------------------
// The extension classes

// An extension of a code that no class here knows: its body as it is.
class TTLSUnknownExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  std::uint16_t GetExtensionCode() const override { return ExtensionCode; }
  TTLSExtensionType GetExtensionType() const override { return etUnknown; }
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;

  std::uint16_t ExtensionCode = 0xFFFF;
  TBytes Data;

 protected:
  // Copies Data only; the code stays.
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// A GREASE extension (RFC 8701): an empty body under a reserved code.
class TTLSGreaseExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  // ExtensionCode: a random pick among the 16 GREASE codes.
  TTLSGreaseExtension();
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  std::uint16_t GetExtensionCode() const override { return ExtensionCode; }
  TTLSExtensionType GetExtensionType() const override { return etGrease; }
  // Nothing.
  void WriteData(THandshakeMessage& message) override;
  // The body, of any length, is skipped (RFC 8701 3.1).
  void ReadData(THandshakeMessage& message) override;

  std::uint16_t ExtensionCode;

 protected:
  // Copies nothing: the code stays.
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// renegotiation_info (RFC 5746).
class TTLSRenegotiationIndicationExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etRenegotiationIndication; }
  // First handshake: an empty renegotiated_connection. Renegotiating: the
  // server writes client + server verify data, the client its own.
  void WriteData(THandshakeMessage& message) override;
  // Server side: the client verify data; client side: both halves.
  void ReadData(THandshakeMessage& message) override;

  // Stores count bytes of data from offset as the own client (server)
  // verify data and empties the received client (server) verify data.
  void SetClientVerifyData(const TBytes& data, int offset, int count);
  void SetServerVerifyData(const TBytes& data, int offset, int count);
  void StartRenegotiating() { Renegotiating = true; }
  // Empties the four verify-data members.
  void ClearVerifyData();
  // Checks the extension read from the peer against the own state: first
  // handshake: the peer's client verify data must be empty
  // (seInvalidMessage) and SecureRenegotiation becomes True; renegotiating
  // without SecureRenegotiation: seRenegotiationDenied; renegotiating: the
  // received verify data must equal the own (seInvalidMessage when empty,
  // seInvalidRenegotiationInfo when different). The received values are
  // copied into this extension first.
  void CheckReceived(const TTLSRenegotiationIndicationExtension& received);

  bool Renegotiating = false;
  TBytes ClientVerifyData;
  TBytes ServerVerifyData;
  TBytes ReceivedClientVerifyData;
  TBytes ReceivedServerVerifyData;
  // The peer supports RFC 5746.
  bool SecureRenegotiation = false;

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// server_name (RFC 6066): host names.
class TTLSServerNameExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etServerName; }
  // Client side: the host_name list (an empty list first gets one empty
  // name); server side: an empty body.
  void WriteData(THandshakeMessage& message) override;
  // A name type other than host_name raises seWrongExtensionData.
  // Read by a server: a non-empty host_name list (an empty body or list,
  // an empty name: seInvalidMessage); read by a client: an empty body.
  void ReadData(THandshakeMessage& message) override;

  // UTF-8 host names.
  std::vector<std::string> ServerNames;

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// max_fragment_length (RFC 6066).
class TTLSMaxFragmentLengthExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etMaxFragmentLength; }
  // One byte 1 .. 4; another value raises seInvalidInputArgs.
  void WriteData(THandshakeMessage& message) override;
  // One byte 1 .. 4; anything else raises seWrongExtensionData.
  void ReadData(THandshakeMessage& message) override;
  // 512, 1024, 2048, 4096 for mfl_2_9 .. mfl_2_12; 16384 otherwise.
  int GetFragmentLength() const;

  TQsMaxFragmentLengthType MaxFragmentLength = mfl_2_9;

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// record_size_limit (RFC 8449).
class TTLSRecordSizeLimitExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  // The lowest and highest limit a record can have (TLS 1.3: 2^14 + 1).
  static constexpr int MinRecordSizeLimit = 64;
  static constexpr int MaxRecordSizeLimit = 16385;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etRecordSizeLimit; }
  void WriteData(THandshakeMessage& message) override;
  // A value below 64 raises seWrongExtensionData. A value above 16385
  // raises it too on the client side; a server takes it as 16385 (a client
  // may announce more than the server's protocol allows).
  void ReadData(THandshakeMessage& message) override;

  std::uint16_t GetRecordSizeLimit() const { return RecordSizeLimit; }
  // 64 .. 16385, else seWrongExtensionData.
  void SetRecordSizeLimit(int value);

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;

 private:
  std::uint16_t RecordSizeLimit = 16384;
};

// The classes without members and without a body: extended_master_secret
// (RFC 7627), post_handshake_auth (RFC 8446) refuse a non-empty body;
// status_request writes an OCSP request without responders or extensions;
// signed_certificate_timestamp (RFC 6962) and the TLS channel id skip what
// they receive.
class TTLSExtendedMasterSecretExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etExtendedMasterSecret; }
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;

 protected:
  void AssignFrom(const TTLSHelloExtension&) override {}
};

class TTLSPostHandshakeAuthExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etPostHandshakeAuth; }
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;

 protected:
  void AssignFrom(const TTLSHelloExtension&) override {}
};

class TTLSCertificateStatusRequestExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etCertificateStatusRequest; }
  // 01 00 00 00 00.
  void WriteData(THandshakeMessage& message) override;
  // A status type byte and a UInt32, dropped.
  void ReadData(THandshakeMessage& message) override;

 protected:
  void AssignFrom(const TTLSHelloExtension&) override {}
};

class TTLSSignedCertificateTimestampExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etSignedCertificateTimestamp; }
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;

 protected:
  void AssignFrom(const TTLSHelloExtension&) override {}
};

class TTLSChannelIdExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etTLSChannelId; }
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;

 protected:
  void AssignFrom(const TTLSHelloExtension&) override {}
};

// session_ticket (RFC 5077): the ticket bytes as the whole body.
class TTLSSessionTicketExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etSessionTicket; }
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;

  TBytes Ticket;

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// signature_algorithms (RFC 8446 4.2.3): a list of signature schemes.
class TTLSSignatureAlgorithmsExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etSignatureAlgorithms; }
  // An empty list raises seInvalidMessage.
  void WriteData(THandshakeMessage& message) override;
  // The whole list is read; unknown codes are skipped and a scheme listed
  // again is kept once, at its first place.
  void ReadData(THandshakeMessage& message) override;

  // A new extension with the 15 schemes in the default order (RSA PKCS#1,
  // ECDSA, RSA-PSS rsae and pss with SHA-2, then the two SHA-1 schemes and
  // Ed25519).
  static std::unique_ptr<TTLSSignatureAlgorithmsExtension> CreateDefault();
  // A scheme already present raises seDuplicateKExNamedGroup.
  void Add(TQsSSLSignatureScheme scheme);
  // Adds the first scheme of the table with this hash and key algorithm;
  // none raises seInvalidSignatureSchemeAlgorithm.
  void AddByAlgorithms(TQsHashAlgorithm hash, TQsAsymmetricAlgorithm signature);
  void Clear() { Count = 0; }
  bool Contains(TQsSSLSignatureScheme scheme) const;
  // Index outside 0 .. Count - 1 raises EListError "List index out of
  // bounds (%d)".
  TQsSSLSignatureScheme GetScheme(int index) const;
  int GetCount() const { return Count; }

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;

 private:
  TQsSSLSignatureScheme Schemes[QsSignatureSchemeRoom] = {};
  int Count = 0;
};

// signature_algorithms_cert (RFC 8446 4.2.3): the same list for
// certificate signatures.
class TTLSSignatureAlgorithmsCertExtension : public TTLSSignatureAlgorithmsExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etSignatureAlgorithmsCert; }
};

// application_layer_protocol_negotiation (RFC 7301).
class TTLSApplicationLayerProtocolNegotiationExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etApplicationLayerProtocolNegotiation; }
  // A name longer than 255 bytes or a list longer than 65535 bytes raises
  // seInvalidInputArgs.
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;

  std::vector<std::string> Protocols;

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// supported_groups (RFC 8422, RFC 7919).
class TTLSSupportedGroupsExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etSupportedGroups; }
  // With Grease set its code comes first.
  // An empty list without a GREASE code raises seInvalidMessage.
  void WriteData(THandshakeMessage& message) override;
  // The whole list is read; unknown codes (GREASE included) are skipped,
  // a group listed again is kept once; Grease is not set.
  void ReadData(THandshakeMessage& message) override;

  // Each raises seDuplicateKExNamedGroup for a group already present.
  void AddGroup(TQsKExNamedGroupType group);
  // The group kex_ffDHE2048 + index.
  void AddFiniteFieldGroup(int index);
  // The group of the curve (same ordinal).
  void AddCurve(TQsECName curve);
  // Empties the list and resets Grease.
  void Clear();
  bool Contains(TQsKExNamedGroupType group) const;
  // Index outside 0 .. Count - 1 raises EListError.
  TQsKExNamedGroupType GetGroup(int index) const;
  int GetCount() const { return Count; }

  TQsGreaseType Grease = gtNone;

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;

 private:
  TQsKExNamedGroupType Groups[QsNamedGroupRoom] = {};
  int Count = 0;
};

// ec_point_formats (RFC 8422): always written as "uncompressed only".
class TTLSEllipticCurvePointFormatsExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etEllipticCurvePointFormats; }
  // 01 00, whatever Formats holds (an empty set becomes [uncompressed]).
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;

  TQsECPointFormats Formats{ecpfUncompressed};

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// One entry of a key_share extension. The key pair, the peer's point and
// the DH numbers are owned; unused ones are null.
struct TTLSKeyShareEntry {
  TQsKExNamedGroupType Group{};
  // The local EC (or X25519) key pair; a share read from the peer gets one
  // when GetKey first asks for it.
  std::unique_ptr<TQsKey> Key;
  // The peer's decoded point (checked to lie on the curve).
  std::unique_ptr<TQsCustomECPoint> PeerPoint;
  // The local DH exponent.
  std::unique_ptr<TBigInteger> PrivateValue;
  // The local or the peer's DH public value.
  std::unique_ptr<TBigInteger> PublicValue;
};

// key_share (RFC 8446 4.2.8).
class TTLSKeyShareExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSKeyShareExtension();
  ~TTLSKeyShareExtension() override;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etKeyShare; }
  // Makes missing key data first (an EC key pair, or a DH exponent and
  // public value), from the process-wide random source ("Internal Error"
  // without one). Client side: all entries in a list (the GREASE entry
  // first when Grease is set); server side: the first entry only. With
  // GroupOnly just the groups are written (the HelloRetryRequest form).
  void WriteData(THandshakeMessage& message) override;
  // Server side: a list of entries; client side: one entry (or one group).
  // A group repeated raises seDuplicateKExNamedGroup; an EC share that is
  // not a point of its curve, or is the point at infinity, raises
  // seWrongECPointFormat; an ffdhe share of the wrong length or outside
  // 2 .. p - 2 raises seWrongExtensionData; an unknown group in a
  // ServerHello, or not exactly one entry there, raises
  // seInvalidEllipticCurveName (a server skips unknown groups).
  void ReadData(THandshakeMessage& message) override;

  // An EC (or X25519) group with a new key pair.
  void AddGroup(TQsKExNamedGroupType group);
  // The group kex_ffDHE2048 + index with a fresh DH exponent and value.
  void AddFiniteFieldGroup(int index);
  // Either, by the group (above kex_sect571k1 is finite-field).
  void Add(TQsKExNamedGroupType group);
  // A share of group without key data (made when written).
  void AddGroupOnly(TQsKExNamedGroupType group);
  // Frees all keys and values; resets Count and Grease.
  void Clear();
  int GetCount() const { return static_cast<int>(Entries.size()); }
  // Index outside 0 .. Count - 1 raises EListError.
  TQsKExNamedGroupType GetGroup(int index) const;
  // The entry's key pair; an EC entry without one gets a new key pair on
  // its curve first (a received entry gets it when it is first asked for).
  TQsKey* GetKey(int index);
  // Takes over key as the entry's key pair (public-only keys are allowed:
  // writing then sends their point).
  void SetKey(int index, std::unique_ptr<TQsKey> key);
  TQsCustomECPoint* GetPeerPoint(int index) const;
  TBigInteger* GetPrivateValue(int index) const;
  TBigInteger* GetPublicValue(int index) const;
  // The entry itself (index checked as above).
  TTLSKeyShareEntry& GetEntry(int index);

  // Write the groups without key data.
  bool GroupOnly = false;
  TQsGreaseType Grease = gtNone;

 protected:
  // Clears, then copies Grease and the groups only (no keys or values).
  void AssignFrom(const TTLSHelloExtension& source) override;

 private:
  void CheckIndex(int index) const;
  void CheckNewGroup(TQsKExNamedGroupType group) const;
  // Makes the entry's key data when missing and returns them.
  TBytes PrepareKeyData(TTLSKeyShareEntry& entry);
  // Reads K bytes of key data of a known group into entry.
  void ReadKeyData(THandshakeMessage& message, TTLSKeyShareEntry& entry, int length);

  std::vector<TTLSKeyShareEntry> Entries;
};

// psk_key_exchange_modes (RFC 8446 4.2.9).
class TTLSPskKeyExchangeModesExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etPskKeyExchangeModes; }
  // Both modes: 02 00 01; otherwise 01 01 for [kemPskWithECDHE] alone,
  // else 01 00.
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;

  TQsPskKeyExchangeModes Modes{kemPskOnly, kemPskWithECDHE};

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// A session ticket that also carries an extension list: the extensions of a
// TLS 1.3 NewSessionTicket, and the form a server keeps for each identity of
// a received pre_shared_key extension.
class TQsNewSessionTicketExt : public TQsNewSessionTicket {
 public:
  TQsNewSessionTicketExt();
  ~TQsNewSessionTicketExt() override;
  std::unique_ptr<TQsPersistent> Clone() const override;
  // From another TQsNewSessionTicketExt: the extensions are replaced by
  // copies of the source's, then the ticket members are copied; from a
  // plain ticket only the ticket members.
  void Assign(const TQsPersistent* source) override;

  TTLSHelloExtensions& GetExtensions();

 private:
  std::unique_ptr<TTLSHelloExtensions> Extensions;
};

// pre_shared_key (RFC 8446 4.2.11).
class TTLSPreSharedKeyExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSPreSharedKeyExtension();
  ~TTLSPreSharedKeyExtension() override;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etPreSharedKey; }
  // Server side: SelectedIdentity. Client side: each ticket's identity and
  // obfuscated age (a ticket older than its lifetime raises
  // seSesionTicketTimeExpired), then binders of the BinderHash digest size
  // left as zeros for the TLS 1.3 service to fill in.
  void WriteData(THandshakeMessage& message) override;
  // Server side: identities (as TQsNewSessionTicketExt, the obfuscated age
  // in Lifetime) and their binders (a binder without an identity raises
  // seWrongExtensionData); client side: SelectedIdentity.
  void ReadData(THandshakeMessage& message) override;

  int IdentityCount() const;
  // Adds a copy of ticket.
  void AddIdentity(const TQsNewSessionTicket& ticket);
  void ClearIdentities();
  // Index outside the identities raises EListError.
  TQsNewSessionTicket* GetIdentity(int index) const;
  TBytes GetIdentityBytes(int index) const;

  std::uint16_t SelectedIdentity = 0;
  TQsHashAlgorithm BinderHash = haSHA2_256;

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;

 private:
  std::unique_ptr<TQsNewSessionTicketList> Identities;
};

// padding (RFC 7685).
class TTLSClientHelloPaddingExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etClientHelloPadding; }
  // PadLength zero bytes.
  void WriteData(THandshakeMessage& message) override;
  // PadLength := the body length; the body is skipped.
  void ReadData(THandshakeMessage& message) override;

  std::int32_t PadLength = 0;

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// early_data (RFC 8446 4.2.10).
class TTLSEarlyDataExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etEarlyData; }
  // MaxEarlyDataSize as UInt32 when not 0, else nothing.
  void WriteData(THandshakeMessage& message) override;
  // 4 bytes or none; another length raises seWrongExtensionData.
  void ReadData(THandshakeMessage& message) override;

  // 0: not given.
  std::uint32_t MaxEarlyDataSize = 0;

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// supported_versions (RFC 8446 4.2.1).
class TTLSSupportedVersionsExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etSupportedVersions; }
  // Server side: 03 04. Client side: a length byte, then 03 04 and 7F 1C
  // for TLS 1.3 and 03 03 for TLS 1.2 (older versions are never listed).
  void WriteData(THandshakeMessage& message) override;
  // Client side: 03 04 or 7F 1C (else seWrongExtensionData) selects
  // TLS 1.3; server side: the offered versions TLS 1.0 .. 1.3.
  void ReadData(THandshakeMessage& message) override;

  TQsSSLProtocol SelectedVersion = spTls13;
  TQsSSLProtocols Versions;

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// cookie (RFC 8446 4.2.2).
class TTLSCookieExtension : public TTLSHelloExtension {
 public:
  static const TTLSHelloExtensionClassInfo ClassInfo;
  TTLSHelloExtensionClass ClassType() const override { return &ClassInfo; }
  TTLSExtensionType GetExtensionType() const override { return etCookie; }
  // A cookie longer than 65535 bytes raises seInvalidInputArgs.
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;

  TBytes Cookie;

 protected:
  void AssignFrom(const TTLSHelloExtension& source) override;
};

// ---------------------------------------------------------------------------
// The list

class TTLSHelloExtensions : public TObject {
 public:
  TTLSHelloExtensions() = default;
  TTLSHelloExtensions(const TTLSHelloExtensions&) = delete;
  TTLSHelloExtensions& operator=(const TTLSHelloExtensions&) = delete;

  int GetCount() const { return static_cast<int>(Items.size()); }
  // Index outside the items raises EListError.
  TTLSHelloExtension* GetExtension(int index) const;
  // Replaces (and frees) the item at index.
  void SetExtension(int index, std::unique_ptr<TTLSHelloExtension> extension);
  // Appends extension and returns its index. An item of the same type (for
  // an unknown extension: of the same code) already in the list raises
  // seExtensionClassDuplicated naming the class; a second GREASE extension
  // is dropped (freed) and 0 returned.
  int Add(std::unique_ptr<TTLSHelloExtension> extension);
  // Replaces the items by copies of source's (each made through its class
  // and assigned; unknown extensions also keep their codes).
  void Assign(const TTLSHelloExtensions& source);
  void Clear() { Items.clear(); }
  void Delete(int index);
  // Swaps two items (indexes checked).
  void Exchange(int index1, int index2);
  // The first item of class T or of a subclass of T; nullptr when none.
  template <class T>
  T* Find() const {
    for (const auto& item : Items)
      if (auto* typed = dynamic_cast<T*>(item.get())) return typed;
    return nullptr;
  }
  // Find, else a new T added.
  template <class T>
  T* GetOrAdd() {
    if (T* found = Find<T>()) return found;
    auto created = std::make_unique<T>();
    T* result = created.get();
    Add(std::move(created));
    return result;
  }
  // Deletes (frees) the item Find would give; nothing when none.
  template <class T>
  void Remove() {
    for (std::size_t i = 0; i < Items.size(); ++i)
      if (dynamic_cast<T*>(Items[i].get())) {
        Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  }
  // The index of the first item of exactly this class entry, -1 when none.
  int IndexOfClass(TTLSHelloExtensionClass cls) const;

  // Writes the extensions block: the GREASE extension first,
  // pre_shared_key last (the list is reordered so); under TLS 1.3 a
  // ServerHello (also a HelloRetryRequest) gets only supported_versions,
  // pre_shared_key, cookie and key_share and EncryptedExtensions everything
  // else. A client pads a hello without pre_shared_key to 512 bytes with a
  // padding extension (added to the list); a padding extension already in
  // the list is removed first. An empty list writes nothing at all, not
  // even a zero length: the writers of messages whose block is mandatory
  // (TLS 1.3 EncryptedExtensions, CertificateRequest, NewSessionTicket)
  // write the two zero bytes themselves for an empty list.
  void WriteExtensions(THandshakeMessage& message, bool isServerSide, TQsSSLProtocol protocol);
  // Reads an extensions block, when the message has bytes left, and adds
  // its extensions (see the head comment for the failures).
  void ReadExtensions(THandshakeMessage& message, bool isServerSide);

  // The class of a wire code: the table's, a GREASE code's, else the
  // unknown class.
  static TTLSHelloExtensionClass ClassByCode(std::uint16_t code);
  // The class of an extension type.
  static TTLSHelloExtensionClass ClassByType(TTLSExtensionType type);

 private:
  void CheckIndex(int index) const;
  std::vector<std::unique_ptr<TTLSHelloExtension>> Items;
};
