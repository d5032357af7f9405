// The file key store: one file per item in one folder, named after the
// item with the extension of its kind ("k1.key", "u1.usr", "c.crt",
// "r.crl"); keys and users protected with the store's Password and
// Algorithm (the stored form of QsVaultStoredForm.h).
//
// Guarantees:
// - An item name never leaves the folder: names with '/' or NUL, and "."
//   and "..", are refused (seInvalidInputArgs) before any file is touched,
//   and listing skips them.
// - Key and user files are created with mode 0600 (an existing file is set
//   to it when rewritten); folders the store creates get 0700.
// - A save writes the whole stored form to a temporary file and renames it
//   over the item's file, so a failed save leaves the former file intact.
// - ChangePassword rewrites every key and user file or none: the new files
//   are written beside the old ones first; only when all are written are
//   they swapped in, and a failed swap puts every old file back. No
//   temporary ("_tmp...obj") file stays behind; Password changes only on
//   success.
// - Back-end operations and the whole password change run under the store
//   lock.
#pragma once

#include <string>
#include <vector>

#include "keys/store/QsVaultStorage.h"

class TQsFileStorage : public TQsStorage {
 public:
  TQsFileStorage();

  const std::string& GetPath() const { return Path; }
  const std::string& GetKeyExt() const { return KeyExt; }
  const std::string& GetUserExt() const { return UserExt; }
  const std::string& GetCertificateExt() const { return CertificateExt; }
  const std::string& GetCRLExt() const { return CRLExt; }
  // Each setter: when value differs from the setting as given, the setting
  // becomes value trimmed of blanks and the lists are dropped (Invalidate).
  void SetPath(const std::string& value);
  void SetKeyExt(const std::string& value);
  void SetUserExt(const std::string& value);
  void SetCertificateExt(const std::string& value);
  void SetCRLExt(const std::string& value);
  TQsSymmetricAlgorithm GetAlgorithm() const { return Algorithm; }
  void SetAlgorithm(TQsSymmetricAlgorithm value) { Algorithm = value; }
  std::string GetPassword() const;
  void SetPassword(const std::string& value);
  // Copies read-only flag, algorithm, password, path and extensions.
  void Assign(const TQsFileStorage& source);

  // The folder: Path, resolved against the start-up directory when it
  // begins with ".".
  std::string GetFolder() const;
  // The file of a name of a kind (seNullName for an empty name,
  // seInvalidInputArgs for a name that is not a plain file name).
  std::string GetFileName(TQsStorageKind kind, const std::string& name) const;
  // The file of an item; forWriting creates the folder (and parents, 0700).
  std::string GetFileName(const TQsStorageItem& item, bool forWriting);
  bool IsValidItemName(const std::string& name) const override;

  // Re-protects every key and user file with newPassword (see above).
  // seChangingReadOnlyStorage on a read-only store; nothing when the
  // password is the current one.
  void ChangePassword(const std::string& newPassword);

 protected:
  void InternalLoad(TQsStorageItem& item) override;
  void InternalSave(TQsStorageItem& item) override;
  void InternalDelete(TQsStorageItem& item) override;
  void InternalRename(TQsStorageItem& item, const std::string& newName, bool mustExist) override;
  void InternalGetNames(TQsStorageKind kind, std::vector<std::string>& names) override;
  void InternalDropStorage() override;
  // The file-system steps of the password change (tests replace them to
  // make one fail): rename and remove; both raise EOSError on failure.
  virtual void RenameFile(const std::string& from, const std::string& to);
  virtual void RemoveFile(const std::string& fileName);

 private:
  const std::string& ExtOf(TQsStorageKind kind) const;
  void MakeFolder();
  // A free name "_tmp<n>.obj" in the folder, not in taken.
  std::string FreeTempName(std::vector<std::string>& taken) const;
  // The stored form of one key or user file with another password.
  TBytes Reprotect(TQsStorageKind kind, const std::string& name, const std::string& oldPassword,
                   const std::string& newPassword);

  std::string Path = ".";
  std::string KeyExt = "key";
  std::string UserExt = "usr";
  std::string CertificateExt = "crt";
  std::string CRLExt = "crl";
  TQsSymmetricAlgorithm Algorithm = saTripleDES_cbc;
  std::string Password;  // under the store lock
};
