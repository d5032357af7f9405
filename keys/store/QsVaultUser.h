// TQsUser: the account of a user that logs in over SSH, as an item of a key
// store's user list: how the user may authenticate (public key, password,
// operating-system logon), the password and its hash, the public key, the
// SSH channel permissions and two free texts handed to the SSH connection.
// A file key store writes each user as one record (the KV record frame is
// the store's, QsVaultStoredForm.h); the record is the SSH wire encoding of
// QsReaderWriter.h, written in version 4 and read in versions 1 to 4.
//
// Password hash: the record format keeps the lower-case hexadecimal SHA-1
// of the password's UTF-8 bytes, with no salt and no iterations. That is
// the format other programs read, so it is kept; it is weak: anyone who can
// read a record can test guesses at the speed of SHA-1, and equal passwords
// have equal hashes. Protect record files accordingly (a store password
// encrypts them).
//
// Guarantees:
// - Password and hash checks compare fixed-length digests in constant
//   time; a user with neither a password nor a hash accepts no password.
// - The clear password and its hash are overwritten with zeros when they
//   are replaced and when the user is freed.
// - The clear password goes into a record only when the key store asks for
//   it (TQsStorage::SetStoreUserPassword(true)); records that hold one are
//   read as before.
// - ReadRecord never reads outside the record; a bad record raises EQsError
//   (seWrongDataFormat, seUnexpectedEOP, seBrokenKey) and leaves the user
//   not Ready; unknown or damaged trailing sections are skipped.
// - Key exists exactly while uaPublicKey is in the authentications; the
//   user is registered as its owner, so a change of the key saves the user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "keys/ssh/QsSSHUtils.h"
#include "keys/key/QsVaultKey.h"
#include "keys/store/QsVaultStorage.h"

enum TQsUserAuthentication { uaPublicKey, uaPassword, uaOSAuthentication };
// A set of TQsUserAuthentication values: bit (1 << value) per member.
using TQsUserAuthentications = std::uint32_t;
constexpr TQsUserAuthentications UserAuthenticationBit(TQsUserAuthentication a) { return 1u << a; }

class TQsUser : public TQsStorageItem, public IQsStorageUser, public IQsKeyOwner {
 public:
  // The record version written.
  static constexpr Byte RecordVersion = 4;

  // Not Ready, unnamed; all four channel permissions, empty ExtData, no
  // authentications. Joins list when given.
  explicit TQsUser(TQsStorageList* list = nullptr);
  // Frees Key and wipes the password and its hash.
  ~TQsUser() override;

  // ---- storage item
  std::unique_ptr<TQsStorageItem> NewItem(TQsStorageList* list) const override;
  bool IsOwnClass(const TQsPersistent* source) const override;
  // Unchanged name: nothing; else the rename, then Ready and SaveToStorage.
  void SetItemName(const std::string& name) override;
  // Same class and exactly the same item name.
  bool IsEqual(const TQsPersistent* other) override;
  // The owning list, typed (null when none or of another kind).
  TQsUserList* GetUserList() const;
  void SetUserList(TQsUserList* list) { SetStorageList(list); }

  // ---- fields (each setter: nothing for an unchanged value, else store
  // the value and SaveToStorage)
  std::string GetLogonAttribute() const;
  void SetLogonAttribute(const std::string& value);
  std::string GetConnectionAttribute() const;
  void SetConnectionAttribute(const std::string& value);
  std::string GetExtData() const;
  void SetExtData(const std::string& value);
  TQsSSHChannelPermissions GetChannelPermissions() const;
  void SetChannelPermissions(TQsSSHChannelPermissions value);
  TQsUserAuthentications GetAuthentications() const;
  // Also creates (empty, not Ready) or frees Key to match uaPublicKey.
  void SetAuthentications(TQsUserAuthentications value);
  bool HasAuthentication(TQsUserAuthentication a) const { return (GetAuthentications() & UserAuthenticationBit(a)) != 0; }
  // The password in clear (empty when not known) and its hash.
  std::string GetPassword() const;
  std::string GetPasswordHash() const;
  // Unchanged text: nothing. Else wipes the old values, keeps the text and
  // its SHA-1 hex (empty for an empty text), SaveToStorage.
  void SetPassword(const std::string& value);
  // The key (null without uaPublicKey); owned by the user.
  TQsKey* GetKey() const { return Key.get(); }
  // The same object: nothing; no Key: seKeyAuthNotSupported; else copies
  // key into Key and saves.
  void SetKey(TQsKey* key);

  // ---- checks: both copy ConnectionAttribute, ChannelPermissions and
  // ExtData into info; CheckPassword also LogonAttribute and the
  // operating-system-logon flag.
  // accept: uaPassword is set and password matches the password (or, when
  // only the hash is known, the hash); never for a user with neither.
  void CheckPassword(TQsSSHConnectionInfo& info, const std::string& password, bool& accept);
  // accept: uaPublicKey is set and Key equals key (TQsKey::IsEqual).
  void CheckKey(TQsSSHConnectionInfo& info, TQsKey& key, bool& accept);

  // ---- records
  // A version-4 record; the password only when storePassword.
  TBytes WriteRecord(bool storePassword) override;
  // A record with the owning store's StoreUserPassword (false without one).
  TBytes WriteRecord();
  // Fills the user from a record of versions 1 to 4 whose name is the
  // item's name; Ready at the end.
  void ReadRecord(const TBytes& record) override;

  // ---- IQsStorageUser / IQsKeyOwner
  void CheckPassword(TQsSSHClientInfo& info, const std::string& password, bool& accept) override;
  void CheckKey(TQsSSHClientInfo& info, TQsKey& key, bool& accept) override;
  TQsKeyOwnerKind GetKeyOwnerKind() const override { return okUser; }
  // The key was saved: the user saves itself.
  void KeyChanged(TQsKey&) override { SaveToStorage(); }

  // The lower-case hexadecimal SHA-1 of text's octets (empty for empty).
  static std::string HashPassword(const std::string& text);

 protected:
  // From a TQsUser (else seInvalidObjectClass): every field, the key made
  // to match, then the source's name.
  void InternalAssign(const TQsPersistent* source) override;
  // Wipes the password and hash, clears the texts and authentications,
  // frees Key, all channel permissions.
  void FreeData() override;

 private:
  void CreateKey();
  void FreeKey();
  // Replaces Password and PasswordHash, wiping the old values.
  void StorePassword(const std::string& password, const std::string& hash);
  void CopyCommon(TQsSSHConnectionInfo& info) const;
  TBytes EncodeKeyBlob();
  void DecodeKeyBlob(const TBytes& blob);

  std::string LogonAttribute;
  std::string ConnectionAttribute;
  std::string ExtData;
  TQsSSHChannelPermissions ChannelPermissions = AllChannelPermissions;
  TQsUserAuthentications Authentications = 0;
  std::string Password;
  std::string PasswordHash;
  std::unique_ptr<TQsKey> Key;  // invariant: present exactly while uaPublicKey is set
};

// The item class of TQsUser for key stores: users are stored as KV records;
// a client's user name is the connection information's user name.
class TQsUserClass : public TQsUserItemClass {
 public:
  std::unique_ptr<TQsStorageItem> NewItem() const override;
  bool IsInstance(const TQsPersistent* object) const override;
  std::string GetClassName() const override { return "TQsUser"; }
  std::string GetClientUserName(const TQsSSHClientInfo& clientInfo) const override;
};

namespace QsVaultUser {

// The shared, immutable item class of users.
std::shared_ptr<const TQsUserItemClass> UserItemClass();
// Gives store the user class (before its user list is first used).
void InstallUserClass(TQsStorage& store);

}  // namespace QsVaultUser
