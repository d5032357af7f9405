// key_share and pre_shared_key, the extensions that carry key material and
// session tickets, and the session ticket with its own extension list.
//
// Received key shares are validated before they are kept: an EC share is
// decoded by its curve object, which accepts only the uncompressed form of
// a point on the curve (an X25519 share only as exactly 32 bytes), and the
// point at infinity is refused; an ffdhe share must have the length of its
// prime and lie in 2 .. p - 2 (RFC 7919 5.1). Local key material comes
// from the process-wide random source.
#include <utility>

#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "keys/key/QsVault.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultKey.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsSSLExtensionsInternal.h"

using namespace QsSSLExtensionsInternal;

namespace {

// The curve of an EC group (the same ordinal).
TQsECName GroupCurve(TQsKExNamedGroupType group) { return static_cast<TQsECName>(static_cast<int>(group)); }

// Octets of an ffdhe public value: the byte length of its prime.
int FiniteFieldValueLength(TQsKExNamedGroupType group) { return FiniteFieldPrime(group).BitCount() / 8; }

// 2^x mod p for a secret exponent x (the result is public).
std::unique_ptr<TBigInteger> FiniteFieldPublicValue(const TBigInteger& x, const TBigInteger& p) {
  return TBigInteger::CreateFromBytes(FiniteFieldGenerator().ModPowFixed(x, p));
}

// A fresh DH exponent of (bits of p) / 16 random bytes, held at the width
// of its octets (its leading zeros do not show in the work done with it),
// and 2^x mod p.
void MakeFiniteFieldKey(TTLSKeyShareEntry& entry) {
  // holder sits in the same scope as random, so a reference stored there lasts through the Random
  // call below.
  RefPtr<IQsRandom> holder;
  IQsRandom* random = QsVault::RandomOrGlobal(nullptr, holder);
  const TBigInteger& p = FiniteFieldPrime(entry.Group);
  // Half the byte length of the prime: 2048 / 16 = 128 bytes, a 1024-bit exponent for a 2048-bit
  // prime.
  TBytes secret(static_cast<std::size_t>(p.BitCount() / 16));
  // Set up before the buffer is filled, so that the raw exponent is wiped on leaving by an
  // exception too.
  QsCryptoBytes::TWipeGuard wipe{&secret};
  random->Random(secret, 0, static_cast<int>(secret.size()));
  entry.PrivateValue = TBigInteger::CreateFromBytesFixed(secret);
  entry.PublicValue = FiniteFieldPublicValue(*entry.PrivateValue, p);
}

// A new key pair on the group's curve from the process-wide source.
std::unique_ptr<TQsKey> MakeECKey(TQsKExNamedGroupType group) {
  RefPtr<IQsRandom> holder;
  IQsRandom* random = QsVault::RandomOrGlobal(nullptr, holder);
  auto key = std::make_unique<TQsKey>();
  // The cast in GroupCurve has a meaning for non-ffdhe groups alone, so callers sort out the
  // finite-field groups first.
  key->GenerateEC(GroupCurve(group), random);
  return key;
}

}  // namespace

// ---------------------------------------------------------------------------
// key_share

TTLSKeyShareExtension::TTLSKeyShareExtension() = default;
TTLSKeyShareExtension::~TTLSKeyShareExtension() = default;

// Valid indexes run from 0 to GetCount() - 1, so an empty list refuses every index.
void TTLSKeyShareExtension::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) RaiseIndexError(index);
}

// The add methods call this before they build an entry, so a refused group costs no key generation
// and leaves the list as it was.
void TTLSKeyShareExtension::CheckNewGroup(TQsKExNamedGroupType group) const {
  const int ordinal = static_cast<int>(group);
  // Groups can come from integer casts, as in AddFiniteFieldGroup, so the ordinal itself needs a
  // range check.
  if (ordinal < 0 || ordinal >= QsNamedGroupRoom) QsUtils::RaiseError(seInvalidInputArgs);
  for (const TTLSKeyShareEntry& entry : Entries)
    if (entry.Group == group) QsUtils::RaiseError(seDuplicateKExNamedGroup);
}

// Generates the key pair at once. Finite-field groups are refused because their key lives in
// PrivateValue and PublicValue, not in Key.
void TTLSKeyShareExtension::AddGroup(TQsKExNamedGroupType group) {
  CheckNewGroup(group);
  if (IsFiniteFieldGroup(group)) QsUtils::RaiseError(seInvalidInputArgs);
  TTLSKeyShareEntry entry;
  entry.Group = group;
  entry.Key = MakeECKey(group);
  Entries.push_back(std::move(entry));
}

// The index counts from kex_ffDHE2048, which is index 0. An index that lands on another kind of
// group passes CheckNewGroup but is stopped by the finite-field check after it.
void TTLSKeyShareExtension::AddFiniteFieldGroup(int index) {
  const auto group = static_cast<TQsKExNamedGroupType>(static_cast<int>(kex_ffDHE2048) + index);
  CheckNewGroup(group);
  if (!IsFiniteFieldGroup(group)) QsUtils::RaiseError(seInvalidInputArgs);
  TTLSKeyShareEntry entry;
  entry.Group = group;
  MakeFiniteFieldKey(entry);
  Entries.push_back(std::move(entry));
}

// Turns an ffdhe group back into its distance from kex_ffDHE2048, the form AddFiniteFieldGroup
// expects. Both branches do their own checks.
void TTLSKeyShareExtension::Add(TQsKExNamedGroupType group) {
  if (IsFiniteFieldGroup(group))
    AddFiniteFieldGroup(static_cast<int>(group) - static_cast<int>(kex_ffDHE2048));
  else
    AddGroup(group);
}

// Leaves the entry without key material. PrepareKeyData makes it when the share is written, and
// GetKey does so earlier for an EC group.
void TTLSKeyShareExtension::AddGroupOnly(TQsKExNamedGroupType group) {
  CheckNewGroup(group);
  TTLSKeyShareEntry entry;
  entry.Group = group;
  Entries.push_back(std::move(entry));
}

// Also drops the GREASE choice, unlike ReadData, which empties the entries but keeps Grease.
void TTLSKeyShareExtension::Clear() {
  Entries.clear();
  Grease = gtNone;
}

TQsKExNamedGroupType TTLSKeyShareExtension::GetGroup(int index) const {
  CheckIndex(index);
  return Entries[static_cast<std::size_t>(index)].Group;
}

// The reference points into Entries, so don't keep it across calls that add entries or clear the
// list.
TTLSKeyShareEntry& TTLSKeyShareExtension::GetEntry(int index) {
  CheckIndex(index);
  return Entries[static_cast<std::size_t>(index)];
}

// Makes a missing EC key on first use, also for an entry that was read from the peer and so far
// holds just PeerPoint. For an ffdhe entry nothing is made, and the result is null unless SetKey
// stored a key. The entry keeps ownership.
TQsKey* TTLSKeyShareExtension::GetKey(int index) {
  TTLSKeyShareEntry& entry = GetEntry(index);
  if (!entry.Key && !IsFiniteFieldGroup(entry.Group)) entry.Key = MakeECKey(entry.Group);
  return entry.Key.get();
}

// Takes ownership. The key must be on the entry's curve: PrepareKeyData encodes with the key's own
// curve, while WriteData writes the entry's group code. A null key makes the next GetKey or
// PrepareKeyData generate one for an EC group.
void TTLSKeyShareExtension::SetKey(int index, std::unique_ptr<TQsKey> key) { GetEntry(index).Key = std::move(key); }

// Null until ReadKeyData has stored an EC share. A peer's ffdhe value is found through
// GetPublicValue instead.
TQsCustomECPoint* TTLSKeyShareExtension::GetPeerPoint(int index) const {
  CheckIndex(index);
  return Entries[static_cast<std::size_t>(index)].PeerPoint.get();
}

TBigInteger* TTLSKeyShareExtension::GetPrivateValue(int index) const {
  CheckIndex(index);
  return Entries[static_cast<std::size_t>(index)].PrivateValue.get();
}

// Holds our own value after MakeFiniteFieldKey but the peer's after ReadKeyData, so the meaning
// depends on how the entry was filled.
TBigInteger* TTLSKeyShareExtension::GetPublicValue(int index) const {
  CheckIndex(index);
  return Entries[static_cast<std::size_t>(index)].PublicValue.get();
}

// Returns the share's wire bytes and first fills in whatever key material is missing, which is why
// the entry is not const.
TBytes TTLSKeyShareExtension::PrepareKeyData(TTLSKeyShareEntry& entry) {
  if (IsFiniteFieldGroup(entry.Group)) {
    // This replaces PublicValue as well. On an entry that was read, take the peer's value before
    // writing.
    if (!entry.PrivateValue) MakeFiniteFieldKey(entry);
    // Reached when a private value is present without its public value, so the existing exponent
    // is kept and 2^x is computed from it.
    if (!entry.PublicValue) {
      const TBigInteger& p = FiniteFieldPrime(entry.Group);
      entry.PublicValue = FiniteFieldPublicValue(*entry.PrivateValue, p);
    }
    // Padded with leading zeros to the prime's length, 256 bytes for a 2048-bit prime, because
    // ReadKeyData refuses any other length.
    return entry.PublicValue->GetBytesPadded(FiniteFieldValueLength(entry.Group));
  }
  if (!entry.Key) entry.Key = MakeECKey(entry.Group);
  const TQsECKeyRecord& record = entry.Key->GetECRecord();
  if (!record.Curve || !record.PublicPoint) QsUtils::RaiseError(seBrokenKey);
  return record.Curve->EncodePoint(record.PublicPoint.get());
}

// The shares are prepared before the first byte goes out, so a key that can't be made or encoded
// raises with the message untouched.
void TTLSKeyShareExtension::WriteData(THandshakeMessage& message) {
  // Writing always needs the random source, also when every share exists.
  {
    RefPtr<IQsRandom> holder;
    QsVault::RandomOrGlobal(nullptr, holder);
  }
  // A server answers with one share, so it writes the first entry and ignores the rest.
  const std::size_t written = IsServerSide ? std::min<std::size_t>(Entries.size(), 1) : Entries.size();
  std::vector<TBytes> keyData(written);
  if (!GroupOnly)
    for (std::size_t i = 0; i < written; ++i) keyData[i] = PrepareKeyData(Entries[i]);

  int listAt = -1;
  if (!IsServerSide) {
    // Reserves the list length, which is set at the end once the size is known. A server's share
    // has no such field, and listAt stays -1.
    listAt = message.WriteUInt16(0);
    // The GREASE entry is written here without being in Entries: code, length 1 and one zero byte,
    // five bytes in all.
    if (Grease != gtNone) {
      message.WriteUInt16(QsSSLExtensions::GreaseCode(Grease));
      message.WriteUInt16(1);
      message.WriteUInt8(0);
    }
  }
  for (std::size_t i = 0; i < written; ++i) {
    message.WriteUInt16(GroupCode(Entries[i].Group));
    // A bare group code with no length or share, the form a TLS 1.3 HelloRetryRequest uses.
    if (GroupOnly) continue;
    if (keyData[i].size() > 0xFFFF) QsUtils::RaiseError(seInvalidInputArgs);
    message.WriteUInt16(static_cast<std::uint16_t>(keyData[i].size()));
    message.WriteBytes(keyData[i]);
  }
  // The length field doesn't count itself. With listAt 10 and one X25519 share (2 + 2 + 32 bytes)
  // the end is 48, and 48 - 12 gives 36.
  if (listAt >= 0) message.SetUInt16At(static_cast<std::uint16_t>(message.GetEndPosition() - (listAt + 2)), listAt);
}

// Stores the peer's share in PublicValue for an ffdhe group and in PeerPoint for an EC group. Our
// own Key and PrivateValue are not touched.
void TTLSKeyShareExtension::ReadKeyData(THandshakeMessage& message, TTLSKeyShareEntry& entry, int length) {
  TBytes data;
  message.ReadBytes(data, length);
  if (IsFiniteFieldGroup(entry.Group)) {
    const TBigInteger& p = FiniteFieldPrime(entry.Group);
    // The length is checked on the raw bytes, since leading zeros vanish in the number: 255 bytes
    // for a 2048-bit prime are refused even if the value is in range.
    if (length != FiniteFieldValueLength(entry.Group)) RaiseWrongData();
    auto y = TBigInteger::CreateFromBytes(data);
    // RFC 7919 5.1: 1 < Y < p - 1; 1 and p - 1 generate subgroups of order
    // at most 2.
    auto pMinusOne = p.SubtractInt(1);
    // A bit count below 2 means 0 or 1. The value 2 has two bits and passes, as does p - 2, while
    // p - 1 and above fail the second test.
    if (y->BitCount() < 2 || !y->LessThan(*pMinusOne)) RaiseWrongData();
    entry.PublicValue = std::move(y);
    return;
  }
  std::unique_ptr<TQsCustomECCryptography> curve = TQsCustomECCryptography::CreateNamed(GroupCurve(entry.Group));
  // DecodePoint refuses any form but an uncompressed point on the curve
  // (for X25519 anything but 32 bytes).
  std::unique_ptr<TQsCustomECPoint> point = curve->DecodePoint(data, 0, length);
  if (const auto* bi = dynamic_cast<const TQsECPointBI*>(point.get()); bi && bi->IsInfinity())
    QsUtils::RaiseError(seWrongECPointFormat);
  entry.PeerPoint = std::move(point);
}

// IsServerSide names the reader: a server reads the client's list here, a client the server's
// single entry, the mirror image of WriteData.
void TTLSKeyShareExtension::ReadData(THandshakeMessage& message) {
  Entries.clear();
  // An empty body gives an empty list without an error on either side, ahead of the single-entry
  // check at the end.
  if (message.Remaining() == 0) return;
  // A ClientHello holds a list; a ServerHello one entry (or one group).
  int total = IsServerSide ? message.ReadUInt16() : message.Remaining();
  if (total > message.Remaining()) RaiseInvalidMessage();
  while (total > 0) {
    const std::uint16_t code = message.ReadUInt16();
    total -= 2;
    TQsKExNamedGroupType group;
    const bool known = CodeToGroup(code, group);
    // A client may offer groups or GREASE codes we don't know, so a server passes over them. A
    // server's answer must name a known group.
    if (!known && !IsServerSide) QsUtils::RaiseError(seInvalidEllipticCurveName);
    if (known)
      for (const TTLSKeyShareEntry& entry : Entries)
        if (entry.Group == group) QsUtils::RaiseError(seDuplicateKExNamedGroup);
    // -1 marks a bare group with no share field, unlike 0, a share that is present but empty and
    // still goes to ReadKeyData.
    int keyLength = -1;
    if (total >= 2) {
      keyLength = message.ReadUInt16();
      total -= 2;
      // Total now counts the bytes left in the list, and a share may not run past them. One X25519
      // entry takes it from 36 to 34, 32 and then 0.
      if (keyLength > total) RaiseWrongData();
      total -= keyLength;
    }
    if (!known) {
      // Steps over the unknown group's share so that the next read starts at a group code.
      if (keyLength > 0) message.Skip(keyLength);
      continue;
    }
    TTLSKeyShareEntry entry;
    entry.Group = group;
    if (keyLength >= 0) ReadKeyData(message, entry, keyLength);
    // At most one entry per group: the list stays within the 31 groups.
    Entries.push_back(std::move(entry));
  }
  // An empty body has returned already, so what this catches is a second entry.
  if (!IsServerSide && Entries.size() != 1) QsUtils::RaiseError(seInvalidEllipticCurveName);
}

// Copies the groups and the GREASE choice but no keys, peer points or public values, so the copy
// makes its own key material when needed. The source must be another TTLSKeyShareExtension, since
// Clear would empty it on self-assignment.
void TTLSKeyShareExtension::AssignFrom(const TTLSHelloExtension& source) {
  const auto& other = static_cast<const TTLSKeyShareExtension&>(source);
  Clear();
  Grease = other.Grease;
  for (const TTLSKeyShareEntry& entry : other.Entries) {
    TTLSKeyShareEntry copy;
    copy.Group = entry.Group;
    Entries.push_back(std::move(copy));
  }
}

// ---------------------------------------------------------------------------
// The session ticket with extensions

TQsNewSessionTicketExt::TQsNewSessionTicketExt() : Extensions(std::make_unique<TTLSHelloExtensions>()) {}
TQsNewSessionTicketExt::~TQsNewSessionTicketExt() = default;

TTLSHelloExtensions& TQsNewSessionTicketExt::GetExtensions() { return *Extensions; }

std::unique_ptr<TQsPersistent> TQsNewSessionTicketExt::Clone() const {
  auto copy = std::make_unique<TQsNewSessionTicketExt>();
  copy->Assign(this);
  return copy;
}

// The extension list is replaced just when the source has one. From a plain ticket the base fields
// are taken and the present extensions stay.
void TQsNewSessionTicketExt::Assign(const TQsPersistent* source) {
  if (source == this) return;
  if (const auto* other = dynamic_cast<const TQsNewSessionTicketExt*>(source)) Extensions->Assign(*other->Extensions);
  TQsNewSessionTicket::Assign(source);
}

// ---------------------------------------------------------------------------
// pre_shared_key

TTLSPreSharedKeyExtension::TTLSPreSharedKeyExtension() : Identities(std::make_unique<TQsNewSessionTicketList>()) {}
TTLSPreSharedKeyExtension::~TTLSPreSharedKeyExtension() = default;

int TTLSPreSharedKeyExtension::IdentityCount() const { return Identities->GetCount(); }

// The list owns a clone, so later changes to the caller's ticket don't reach it. Clone is virtual
// in effect: a ticket with extensions keeps them. The cast relies on a ticket's Clone returning a
// ticket.
void TTLSPreSharedKeyExtension::AddIdentity(const TQsNewSessionTicket& ticket) {
  std::unique_ptr<TQsPersistent> copy = ticket.Clone();
  Identities->Add(std::unique_ptr<TQsNewSessionTicket>(static_cast<TQsNewSessionTicket*>(copy.release())));
}

void TTLSPreSharedKeyExtension::ClearIdentities() { Identities->Clear(); }

// The list keeps ownership, and the pointer is good until ClearIdentities, which ReadData on a
// server and AssignFrom also call.
TQsNewSessionTicket* TTLSPreSharedKeyExtension::GetIdentity(int index) const {
  if (index < 0 || index >= IdentityCount()) RaiseIndexError(index);
  return Identities->GetItem(index);
}

TBytes TTLSPreSharedKeyExtension::GetIdentityBytes(int index) const { return GetIdentity(index)->Ticket; }

void TTLSPreSharedKeyExtension::WriteData(THandshakeMessage& message) {
  if (IsServerSide) {
    message.WriteUInt16(SelectedIdentity);
    return;
  }
  // Read once, so that the ages of all identities are measured from the same moment.
  const std::int64_t now = QsUtils::GetLocalUnixTime();
  const int identitiesAt = message.WriteUInt16(0);
  for (int i = 0; i < IdentityCount(); ++i) {
    const TQsNewSessionTicket& ticket = *GetIdentity(i);
    const std::int64_t age = now - static_cast<std::int64_t>(ticket.CreationTime);
    // An age equal to the lifetime still passes. One expired ticket fails the whole write instead
    // of being left out, so drop such tickets beforehand.
    if (static_cast<std::int64_t>(ticket.Lifetime) < age) QsUtils::RaiseError(seSesionTicketTimeExpired);
    if (ticket.Ticket.size() > 0xFFFF) QsUtils::RaiseError(seInvalidInputArgs);
    message.WriteUInt16(static_cast<std::uint16_t>(ticket.Ticket.size()));
    message.WriteBytes(ticket.Ticket);
    // Age is in seconds and is sent in milliseconds plus AgeAdd, modulo 2^32: age 10 with AgeAdd
    // 500 gives 10500, and age 1 with AgeAdd 4294967295 wraps to 999.
    message.WriteUInt32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(age) * 1000u + ticket.AgeAdd));
  }
  const int identitiesLength = message.GetEndPosition() - (identitiesAt + 2);
  if (identitiesLength > 0xFFFF) QsUtils::RaiseError(seInvalidInputArgs);
  message.SetUInt16At(static_cast<std::uint16_t>(identitiesLength), identitiesAt);
  // The binders are filled in later, over the transcript up to here.
  const int digestSize = CipherFactory::GetHashSize(BinderHash);
  // Each binder takes its digest and one length byte, so two identities with SHA-256 give 2 * 33 =
  // 66. The zero bytes below hold the final size, and filling them in later shifts nothing.
  message.WriteUInt16(static_cast<std::uint16_t>(IdentityCount() * (digestSize + 1)));
  for (int i = 0; i < IdentityCount(); ++i) {
    message.WriteUInt8(static_cast<Byte>(digestSize));
    message.WriteBytes(TBytes(static_cast<std::size_t>(digestSize), 0));
  }
}

void TTLSPreSharedKeyExtension::ReadData(THandshakeMessage& message) {
  if (!IsServerSide) {
    // Kept as received. GetIdentity does the range check when the index is used.
    SelectedIdentity = message.ReadUInt16();
    return;
  }
  ClearIdentities();
  int length = message.ReadUInt16();
  while (length > 0) {
    auto identity = std::make_unique<TQsNewSessionTicketExt>();
    const int identityLength = message.ReadUInt16();
    message.ReadBytes(identity->Ticket, identityLength);
    // The obfuscated ticket age, in milliseconds.
    identity->Lifetime = message.ReadUInt32();
    Identities->Add(std::move(identity));
    // The 6 is the two-byte length and the four-byte age: a 32-byte ticket uses up 38.
    length -= identityLength + 6;
  }
  int bindersLength = message.ReadUInt16();
  for (int i = 0; bindersLength > 0; ++i) {
    const int binderLength = message.ReadUInt8();
    // Binders belong to identities by position, so one without an identity is refused.
    if (i >= IdentityCount()) RaiseWrongData();
    message.ReadBytes(GetIdentity(i)->Binder, binderLength);
    bindersLength -= binderLength + 1;
  }
}

// Clones the tickets and also copies the selected index and the binder hash. The source must be a
// different object, because the identities are cleared first.
void TTLSPreSharedKeyExtension::AssignFrom(const TTLSHelloExtension& source) {
  const auto& other = static_cast<const TTLSPreSharedKeyExtension&>(source);
  ClearIdentities();
  for (int i = 0; i < other.IdentityCount(); ++i) AddIdentity(*other.GetIdentity(i));
  SelectedIdentity = other.SelectedIdentity;
  BinderHash = other.BinderHash;
}
