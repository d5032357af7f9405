// User accounts of the key store (see QsVaultUser.h).
#include "keys/store/QsVaultUser.h"

#include <algorithm>

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHash.h"
#include "keys/asn1/QsReaderWriter.h"

namespace {

// Written exactly like this, but compared without regard to case when read.
const char* const SectionPermissions = "SSHPERMS";
const char* const SectionExtData = "EXTDATA";

// Key blob kinds of the record.
constexpr Byte KindSSH = 1;     // SSH2 public-key blob, or ssh.com private-key blob
constexpr Byte KindPKCS8 = 11;  // PKCS#8 PrivateKeyInfo (EC private keys)

// Folds only the letters a to z, so the result does not depend on the locale: "sshperms" matches
// "SSHPERMS", while other bytes must be identical.
bool SameTextAscii(const std::string& a, const char* b) {
  const std::size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

TBytes Sha1(const std::string& text) {
  THash_SHA1 hash;
  return hash.ComputeHash(TBytes(text.begin(), text.end()));
}

// Constant-time equality of two texts through their SHA-1 digests: the
// time depends on neither text's content nor on where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
  TBytes da = Sha1(a), db = Sha1(b);
  const bool same = da.size() == db.size() && QsCryptoBytes::ConstantTimeEqual(da.data(), db.data(), da.size());
  QsCryptoBytes::SecureZero(da.data(), da.size());
  QsCryptoBytes::SecureZero(db.data(), db.size());
  return same;
}

// Takes one length-prefixed string and copies its bytes unchanged, with no check of the encoding.
std::string ReadText(TSSH2DataReader& reader) {
  const TBytes bytes = reader.ReadString();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// ---- TQsUserList forwarders ----

TQsUser* TQsUserList::GetUser(int index) { return GetItem(index); }
void TQsUserList::SetUser(int index, const TQsUser& user) { SetItem(index, user); }
void TQsUserList::CheckUserName(const std::string& name) { CheckItemName(name); }
TQsUser* TQsUserList::FindUser(const std::string& name) {
  return dynamic_cast<TQsUser*>(TQsCustomStorageList::FindItem(name));
}
TQsUser* TQsUserList::GetUserByName(const std::string& name) {
  // Raises when the item is not a TQsUser, where FindUser would return null.
  TQsStorageItem* item = TQsCustomStorageList::GetItemByName(name);
  auto* user = dynamic_cast<TQsUser*>(item);
  if (!user)
    throw EQsError::CreateFmt(seInvalidObjectClass, QsConsts::sinvalidobjectclass, "TQsUser",
                              QsFunctions::ClassNameOf(item).c_str());
  return user;
}

// ---- TQsUser ----

TQsUser::TQsUser(TQsStorageList* list) : TQsStorageItem(list) {}

// The call is qualified because virtual dispatch no longer reaches derived classes in a
// destructor. It has to happen here, while Key and the password members still exist.
TQsUser::~TQsUser() { TQsUser::FreeData(); }

std::unique_ptr<TQsStorageItem> TQsUser::NewItem(TQsStorageList* list) const {
  auto user = std::make_unique<TQsUser>();
  user->BindList(list);
  return user;
}

bool TQsUser::IsOwnClass(const TQsPersistent* source) const { return dynamic_cast<const TQsUser*>(source) != nullptr; }

TQsUserList* TQsUser::GetUserList() const {
  auto* list = dynamic_cast<TQsCustomStorageList*>(GetStorageList());
  // The kind check justifies the static cast; a list of another kind gives null.
  return list && list->GetKind() == skUser ? static_cast<TQsUserList*>(list) : nullptr;
}

void TQsUser::SetItemName(const std::string& name) {
  if (name == GetItemName()) return;
  // The new name is stored first, so that the save below uses it. Ready comes before the save
  // because the store refuses to write an item that is not ready; naming a new user thus makes it
  // storable.
  TQsStorageItem::SetItemName(name);
  MarkReady(true);
  SaveToStorage();
}

bool TQsUser::IsEqual(const TQsPersistent* other) {
  auto* user = dynamic_cast<const TQsUser*>(other);
  // Only the name counts, compared exactly. Two users with different passwords or keys are equal
  // when their names match.
  return user && user->GetItemName() == GetItemName();
}

void TQsUser::CreateKey() {
  // An existing key is kept with its content, so callers may ask for the key repeatedly. Attaching
  // the user as owner is what makes a saved key change reach KeyChanged.
  if (Key) return;
  Key = std::make_unique<TQsKey>();
  Key->AttachOwner(this);
}

void TQsUser::FreeKey() {
  if (!Key) return;
  // Detached while both objects are still alive, so the key does not go away with the user still
  // registered as its owner.
  Key->DetachOwner(this);
  Key.reset();
}

// The old values are wiped before the new ones are assigned, since an assignment may move to new
// memory and leave the old text behind. For the same reason the arguments must not refer to
// Password or PasswordHash themselves.
void TQsUser::StorePassword(const std::string& password, const std::string& hash) {
  QsCryptoBytes::Wipe(Password);
  QsCryptoBytes::Wipe(PasswordHash);
  Password = password;
  PasswordHash = hash;
}

std::string TQsUser::HashPassword(const std::string& text) {
  // Empty text gives an empty hash rather than the digest of nothing, so "no password" stays
  // recognisable. Other text gives 40 digits, two for each of the 20 digest bytes.
  if (text.empty()) return std::string();
  TBytes digest = Sha1(text);
  std::string hex = QsFunctions::BytesToHex(digest);
  QsCryptoBytes::SecureZero(digest.data(), digest.size());
  return hex;
}

// The inner block ends the lock before SaveToStorage, so the save runs without this guard;
// WriteRecord takes the lock itself. Keep that shape in new setters.
#define QS_USER_TEXT_PROPERTY(Name)                 \
  std::string TQsUser::Get##Name() const {          \
    TLock guard(GetLock());                         \
    return Name;                                    \
  }                                                 \
  void TQsUser::Set##Name(const std::string& value) { \
    {                                               \
      TLock guard(GetLock());                       \
      if (value == Name) return;                    \
      Name = value;                                 \
    }                                               \
    SaveToStorage();                                \
  }
QS_USER_TEXT_PROPERTY(LogonAttribute)
QS_USER_TEXT_PROPERTY(ConnectionAttribute)
QS_USER_TEXT_PROPERTY(ExtData)
#undef QS_USER_TEXT_PROPERTY

TQsSSHChannelPermissions TQsUser::GetChannelPermissions() const {
  TLock guard(GetLock());
  return ChannelPermissions;
}

void TQsUser::SetChannelPermissions(TQsSSHChannelPermissions value) {
  // Unknown bits are dropped before the comparison, so a value that differs only in those bits
  // causes no save.
  value &= AllChannelPermissions;
  {
    TLock guard(GetLock());
    if (value == ChannelPermissions) return;
    ChannelPermissions = value;
  }
  SaveToStorage();
}

TQsUserAuthentications TQsUser::GetAuthentications() const {
  TLock guard(GetLock());
  return Authentications;
}

void TQsUser::SetAuthentications(TQsUserAuthentications value) {
  // Keeps the three defined bits: 1 for public key, 2 for password, 4 for operating-system logon.
  // A value of 13 becomes 5, public key and operating-system logon. A new enumeration member needs
  // a wider mask here.
  value &= 7u;
  {
    TLock guard(GetLock());
    if (value == Authentications) return;
    Authentications = value;
    // Key follows the bit under the same lock, so no other holder of the lock sees them disagree.
    // Clearing the bit discards the key, and setting it again later starts with an empty one.
    if (value & UserAuthenticationBit(uaPublicKey))
      CreateKey();
    else
      FreeKey();
  }
  SaveToStorage();
}

std::string TQsUser::GetPassword() const {
  TLock guard(GetLock());
  return Password;
}

std::string TQsUser::GetPasswordHash() const {
  TLock guard(GetLock());
  return PasswordHash;
}

void TQsUser::SetPassword(const std::string& value) {
  {
    TLock guard(GetLock());
    if (value == Password) return;
    StorePassword(value, HashPassword(value));
  }
  SaveToStorage();
}

void TQsUser::SetKey(TQsKey* key) {
  {
    TLock guard(GetLock());
    // Tested first, so passing null to a user without a key is a quiet no-operation. Null is
    // refused below only when a key exists.
    if (key == Key.get()) return;
    if (!Key) QsUtils::RaiseError(seKeyAuthNotSupported);
    if (!key) QsUtils::RaiseError(seInvalidInputArgs);
    // Copies the content and keeps the user's own object, so pointers from GetKey and the owner
    // registration stay valid.
    Key->Assign(key);
  }
  SaveToStorage();
}

// Reads the fields without locking; both callers already hold the lock.
void TQsUser::CopyCommon(TQsSSHConnectionInfo& info) const {
  TQsSSHConnectionInfoUtils::SetConnectionAttribute(info, ConnectionAttribute);
  TQsSSHConnectionInfoUtils::SetChannelPermissions(info, ChannelPermissions);
  TQsSSHConnectionInfoUtils::SetExtData(info, ExtData);
}

void TQsUser::CheckPassword(TQsSSHConnectionInfo& info, const std::string& password, bool& accept) {
  TLock guard(GetLock());
  // The connection information is filled in before any decision, so it is set even when the logon
  // is refused.
  TQsSSHConnectionInfoUtils::SetLogonAttribute(info, LogonAttribute);
  TQsSSHConnectionInfoUtils::SetOSAuthentication(info, (Authentications & UserAuthenticationBit(uaOSAuthentication)) != 0);
  CopyCommon(info);
  // Set before the first early return, so that every way out without a match refuses.
  accept = false;
  if (!(Authentications & UserAuthenticationBit(uaPassword))) return;
  // A user without a password and without a hash has no password at all:
  // nothing matches it, not even the empty text.
  if (Password.empty() && PasswordHash.empty()) return;
  // A known clear password decides alone, and the hash is consulted only without one. An empty
  // attempt hashes to empty text there, which cannot equal the stored, non-empty hash.
  if (!Password.empty()) {
    accept = SameSecret(Password, password);
  } else {
    std::string given = HashPassword(password);
    accept = SameSecret(PasswordHash, given);
    QsCryptoBytes::Wipe(given);
  }
}

void TQsUser::CheckKey(TQsSSHConnectionInfo& info, TQsKey& key, bool& accept) {
  TLock guard(GetLock());
  CopyCommon(info);
  accept = false;
  // A key that was enabled but never loaded is not ready and accepts nothing.
  if (!(Authentications & UserAuthenticationBit(uaPublicKey)) || !Key || !Key->GetReady()) return;
  accept = Key->IsEqual(&key);
}

void TQsUser::CheckPassword(TQsSSHClientInfo& info, const std::string& password, bool& accept) {
  // The cast selects the overload for the base type; without it this method would call itself
  // without end.
  CheckPassword(static_cast<TQsSSHConnectionInfo&>(info), password, accept);
}

void TQsUser::CheckKey(TQsSSHClientInfo& info, TQsKey& key, bool& accept) {
  // Needs the cast for the same reason as CheckPassword above.
  CheckKey(static_cast<TQsSSHConnectionInfo&>(info), key, accept);
}

// ---- records ----

TBytes TQsUser::EncodeKeyBlob() {
  // The blob is a kind byte, a private flag and then the key data up to the end, without a length.
  // A public key starts 1, 0; a private EC key 11, 1; any other private key 1, 1. DecodeKeyBlob
  // depends on this layout.
  if (!Key || !Key->GetReady()) QsUtils::RaiseError(seKeyNotReady);
  TSSH2DataStream out;
  TBytes data;
  if (!Key->GetIsPrivate()) {
    out.WriteByte(KindSSH);
    out.WriteBool(false);
    data = Key->EncodeSSH2PublicKeyBlob();
  } else if (Key->GetAlgorithm() == aaEC) {
    out.WriteByte(KindPKCS8);
    out.WriteBool(true);
    data = Key->EncodePKCS8();
  } else {
    out.WriteByte(KindSSH);
    out.WriteBool(true);
    data = Key->WriteIETFPrivateKey(std::string());
  }
  out.WriteRaw(data);
  // This array may hold an unprotected private key, so it is zeroed once the stream has its copy.
  QsCryptoBytes::SecureZero(data.data(), data.size());
  TBytes blob = out.ToBytes();
  out.Burn();
  return blob;
}

// Needs an existing Key, which ReadRecord checks before the call. Errors from the two header
// fields pass through unchanged, while those raised by the key import become seBrokenKey.
void TQsUser::DecodeKeyBlob(const TBytes& blob) {
  // Cleared first, so a failure at any later step cannot leave the old key marked usable.
  Key->SetReady(false);
  TSSH2DataReader reader(blob);
  const Byte kind = reader.ReadByte();
  if (kind != KindSSH && kind != KindPKCS8) QsUtils::RaiseError(seWrongDataFormat);
  const bool isPrivate = reader.ReadBool();
  TBytes data = reader.ReadToEnd();
  try {
    if (!isPrivate)
      Key->ImportSSH2PublicKeyBlob(data);
    else if (kind == KindPKCS8)
      Key->DecodePKCS8(data);
    else if (!Key->ReadIETFPrivateKey(data, std::string()))
      QsUtils::RaiseError(seBrokenKey);
  } catch (const EQsError&) {
    QsCryptoBytes::SecureZero(data.data(), data.size());
    Key->SetReady(false);
    QsUtils::RaiseError(seBrokenKey);
  }
  QsCryptoBytes::SecureZero(data.data(), data.size());
  // Catches an import that returns without an error but has not produced a usable key.
  if (!Key->GetReady()) QsUtils::RaiseError(seBrokenKey);
}

TBytes TQsUser::WriteRecord() {
  // Stays false for a user outside a list or in a list without a store, so the clear password is
  // then left out.
  bool storePassword = false;
  if (auto* list = dynamic_cast<TQsCustomStorageList*>(GetStorageList()))
    if (TQsStorage* store = list->GetStorage()) storePassword = store->GetStoreUserPassword();
  return WriteRecord(storePassword);
}

TBytes TQsUser::WriteRecord(bool storePassword) {
  TLock guard(GetLock());
  const bool hasPublicKey = (Authentications & UserAuthenticationBit(uaPublicKey)) != 0;
  TSSH2DataStream out;
  // The fields carry no names, so their order is the format. ReadRecord must take them in exactly
  // this order, and a new field needs a new version there.
  out.WriteByte(RecordVersion);
  out.WriteAString(GetItemName());
  out.WriteBool(hasPublicKey);
  out.WriteBool((Authentications & UserAuthenticationBit(uaPassword)) != 0);
  out.WriteBool((Authentications & UserAuthenticationBit(uaOSAuthentication)) != 0);
  out.WriteAString(LogonAttribute);
  out.WriteAString(ConnectionAttribute);
  // An empty text holds the place of a withheld password so that the fields behind it do not
  // shift. The hash is written either way, which lets CheckPassword work after a reload.
  out.WriteAString(storePassword ? Password : std::string());
  out.WriteAString(PasswordHash);
  // Requires a ready key, so EncodeKeyBlob does not raise for an empty one. A user with public-key
  // logon but no loaded key is stored with this flag false and gets an empty Key when read.
  const bool keyPresent = hasPublicKey && Key && Key->GetReady();
  out.WriteBool(keyPresent);
  if (keyPresent) {
    TBytes blob = EncodeKeyBlob();
    out.WriteString(blob);
    QsCryptoBytes::SecureZero(blob.data(), blob.size());
  }
  // From here on the record consists of name and value pairs, which the reader matches by name
  // instead of by position.
  out.WriteAString(SectionPermissions);
  out.WriteInt32(ChannelPermissions);
  out.WriteAString(SectionExtData);
  out.WriteAString(ExtData);
  TBytes record = out.ToBytes();
  out.Burn();
  return record;
}

void TQsUser::ReadRecord(const TBytes& record) {
  TLock guard(GetLock());
  // Not Ready while reading: the setters below write nothing to the store.
  MarkReady(false);
  TSSH2DataReader reader(record);
  const Byte version = reader.ReadByte();
  if (version < 1 || version > RecordVersion) QsUtils::RaiseError(seWrongDataFormat);
  // Ties the record to the item: the name must be set before reading, and a record stored under
  // another name is refused.
  if (ReadText(reader) != GetItemName()) QsUtils::RaiseError(seWrongDataFormat);
  TQsUserAuthentications authentications = 0;
  if (reader.ReadBool()) authentications |= UserAuthenticationBit(uaPublicKey);
  if (reader.ReadBool()) authentications |= UserAuthenticationBit(uaPassword);
  if (reader.ReadBool()) authentications |= UserAuthenticationBit(uaOSAuthentication);
  Authentications = authentications;
  if (authentications & UserAuthenticationBit(uaPublicKey))
    CreateKey();
  else
    FreeKey();
  // Version 1 has neither text, version 2 adds this one and version 3 the next. An absent field
  // must not be read, or all later fields would shift.
  LogonAttribute = version >= 2 ? ReadText(reader) : std::string();
  ConnectionAttribute = version >= 3 ? ReadText(reader) : std::string();
  std::string password = ReadText(reader);
  // Version 1 stores only the clear password, so its hash is computed. From version 2 on the
  // stored hash replaces it, which matters when the password field was left empty.
  std::string hash = HashPassword(password);
  if (version >= 2) {
    QsCryptoBytes::Wipe(hash);
    hash = ReadText(reader);
  }
  StorePassword(password, hash);
  QsCryptoBytes::Wipe(password);
  QsCryptoBytes::Wipe(hash);
  if (reader.ReadBool()) {
    // Read even when there is no Key to fill, so that the reader moves past the blob to the
    // sections.
    TBytes blob = reader.ReadString();
    try {
      if (Key) DecodeKeyBlob(blob);
    } catch (...) {
      // Zeroes the blob for any kind of exception and passes it on. The user stays not ready
      // because the end of the method is not reached.
      QsCryptoBytes::SecureZero(blob.data(), blob.size());
      throw;
    }
    QsCryptoBytes::SecureZero(blob.data(), blob.size());
  }
  // Defaults for records without these sections: no text and all channel permissions.
  ExtData.clear();
  ChannelPermissions = AllChannelPermissions;
  // Sections to the end; a damaged section is skipped, and reading ends
  // when no further name can be read.
  while (reader.Rest() >= 4) {
    // Remembers the position to detect a standstill: a read that fails without moving would fail
    // the same way forever, so the loop then stops. A name that matches neither section is
    // consumed alone, and the value after it is tried as the next name.
    const int start = reader.GetPosition();
    try {
      const std::string name = ReadText(reader);
      if (SameTextAscii(name, SectionPermissions)) {
        // Zero first, so that a permissions section cut off before its number grants nothing
        // instead of keeping the default of all.
        ChannelPermissions = 0;
        ChannelPermissions = reader.ReadUInt32() & AllChannelPermissions;
      } else if (SameTextAscii(name, SectionExtData)) {
        ExtData = ReadText(reader);
      }
    } catch (const EQsError&) {
      if (reader.GetPosition() == start) break;
    }
  }
  MarkReady(true);
}

void TQsUser::InternalAssign(const TQsPersistent* source) {
  auto* user = dynamic_cast<const TQsUser*>(source);
  if (!user)
    throw EQsError::CreateFmt(seInvalidObjectClass, QsConsts::sinvalidobjectclass, "TQsUser",
                              QsFunctions::ClassNameOf(source).c_str());
  // Assigning a user to itself must stop here: the lock below would be requested twice, and
  // StorePassword would wipe the very texts it is to copy.
  if (user == this) return;
  std::string name;
  {
    // Takes both locks together without deadlock, even when two threads assign two users to each
    // other at the same time.
    std::scoped_lock guard(GetLock(), user->GetLock());
    Authentications = user->Authentications;
    LogonAttribute = user->LogonAttribute;
    ConnectionAttribute = user->ConnectionAttribute;
    ChannelPermissions = user->ChannelPermissions;
    ExtData = user->ExtData;
    StorePassword(user->Password, user->PasswordHash);
    if (Authentications & UserAuthenticationBit(uaPublicKey)) {
      CreateKey();
      if (user->Key && user->Key->GetReady()) Key->Assign(user->Key.get());
    } else {
      FreeKey();
    }
    name = user->GetItemName();
  }
  // Called after the locks are released, because a rename also saves. It returns early for an
  // equal name, which is why Ready is set separately below.
  SetItemName(name);
  // The data is complete: Assign's save writes it under the (new) name.
  MarkReady(true);
}

// Returns the user to its initial field values without saving. Authentications and Key are cleared
// under one lock, which keeps the rule that the key exists only with its bit.
void TQsUser::FreeData() {
  TLock guard(GetLock());
  QsCryptoBytes::Wipe(Password);
  QsCryptoBytes::Wipe(PasswordHash);
  LogonAttribute.clear();
  ConnectionAttribute.clear();
  ExtData.clear();
  Authentications = 0;
  ChannelPermissions = AllChannelPermissions;
  FreeKey();
}

// ---- TQsUserClass ----

std::unique_ptr<TQsStorageItem> TQsUserClass::NewItem() const { return std::make_unique<TQsUser>(); }

bool TQsUserClass::IsInstance(const TQsPersistent* object) const {
  return dynamic_cast<const TQsUser*>(object) != nullptr;
}

std::string TQsUserClass::GetClientUserName(const TQsSSHClientInfo& clientInfo) const {
  return clientInfo.GetUserName();
}

std::shared_ptr<const TQsUserItemClass> QsVaultUser::UserItemClass() {
  // Created once, on the first call, and held by this static reference, so it lives on however
  // many stores release theirs.
  static const auto itemClass = std::make_shared<const TQsUserClass>();  // immutable
  return itemClass;
}

// Registers the class under skUser; the store looks item classes up by kind when it reads or
// writes an item.
void QsVaultUser::InstallUserClass(TQsStorage& store) { store.SetItemClass(skUser, UserItemClass()); }
