// The file key store (see QsVaultFileStorage.h).
#include "keys/store/QsVaultFileStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/store/QsVaultModule.h"
#include "keys/store/QsVaultStoredForm.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

namespace {

// Keeps the items of a key store as files in one folder, where the extension tells the kind. The
// base class calls the Internal methods with the store's lock held, apart from
// InternalDropStorage, which takes it itself. They turn an item into a path through GetFileName,
// which refuses unusable names, and pass the stored form through streams. New contents go to a
// second file first and are then renamed into place. A change of path or extension drops the
// loaded lists, because they describe the former files. ChangePassword builds on the same helpers
// and undoes its steps when one fails.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The error number is passed in rather than read from errno here, because callers may run close or
// unlink between the failure and the report, and those can overwrite errno.
[[noreturn]] void RaiseOS(const std::string& what, const std::string& fileName, int error) {
  throw EOSError(what + " \"" + fileName + "\": " + std::strerror(error));
}

// lstat does not follow a symbolic link, so a link whose target is gone still counts as a file
// that occupies the name.
bool FileExists(const std::string& fileName) {
  struct stat st;
  return ::lstat(fileName.c_str(), &st) == 0;
}

// Key and user files hold secrets.
mode_t ModeOf(TQsStorageKind kind) { return kind == skKey || kind == skUser ? 0600 : 0644; }

// Writes data to fileName (created with mode, or set to mode), whole.
void WriteWholeFile(const std::string& fileName, const TBytes& data, mode_t mode) {
  // With O_NOFOLLOW the open fails if the last part of the path is a symbolic link, so data is not
  // written through a link to some other file.
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) RaiseOS("Cannot create file", fileName, errno);
  int error = 0;
  // The mode given to open applies only to a file it creates, and the umask reduces it. fchmod
  // sets the exact bits, also on a file that was already there.
  if (::fchmod(fd, mode) != 0) error = errno;
  std::size_t done = 0;
  // write may take fewer bytes than offered. With 10000 bytes and a first result of 4096, done
  // becomes 4096 and the next call offers the remaining 5904. A call interrupted by a signal is
  // repeated from the same place.
  while (!error && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // Callers rename the finished file over another, so the data is flushed first; otherwise a crash
  // could leave the new name on a file whose contents never reached the disk.
  if (!error && ::fsync(fd) != 0) error = errno;
  ::close(fd);
  // A partly written file is removed before the error is raised, so callers need no clean-up for a
  // failed write.
  if (error) {
    ::unlink(fileName.c_str());
    RaiseOS("Cannot write file", fileName, error);
  }
}

}  // namespace

TQsFileStorage::TQsFileStorage() = default;

void TQsFileStorage::SetPath(const std::string& value) {
  // The comparison uses the value before trimming. Passing " keys " twice drops the lists both
  // times, although Path stays "keys".
  if (value == Path) return;
  Path = Trimmed(value);
  Invalidate();
}

void TQsFileStorage::SetKeyExt(const std::string& value) {
  if (value == KeyExt) return;
  KeyExt = Trimmed(value);
  Invalidate();
}

void TQsFileStorage::SetUserExt(const std::string& value) {
  if (value == UserExt) return;
  UserExt = Trimmed(value);
  Invalidate();
}

void TQsFileStorage::SetCertificateExt(const std::string& value) {
  if (value == CertificateExt) return;
  CertificateExt = Trimmed(value);
  Invalidate();
}

void TQsFileStorage::SetCRLExt(const std::string& value) {
  if (value == CRLExt) return;
  CRLExt = Trimmed(value);
  Invalidate();
}

std::string TQsFileStorage::GetPassword() const {
  TLock guard(GetLock());
  return Password;
}

void TQsFileStorage::SetPassword(const std::string& value) {
  TLock guard(GetLock());
  Password = value;
}

void TQsFileStorage::Assign(const TQsFileStorage& source) {
  if (&source == this) return;
  SetReadOnly(source.GetReadOnly());
  Algorithm = source.Algorithm;
  // GetPassword returns a copy taken under the source's lock, which is released before SetPassword
  // takes this store's lock. The two locks are not held together here, so two stores assigned to
  // each other cannot block one another at this point.
  SetPassword(source.GetPassword());
  SetPath(source.Path);
  SetKeyExt(source.KeyExt);
  SetUserExt(source.UserExt);
  SetCertificateExt(source.CertificateExt);
  SetCRLExt(source.CRLExt);
}

// The extension comes without its dot; GetFileName and InternalGetNames put it in front.
const std::string& TQsFileStorage::ExtOf(TQsStorageKind kind) const {
  switch (kind) {
    case skKey: return KeyExt;
    case skUser: return UserExt;
    case skCertificate: return CertificateExt;
    case skCRL: return CRLExt;
  }
  AssertionFailed("TQsFileStorage: unknown item kind");
}

std::string TQsFileStorage::GetFolder() const {
  const std::string startup = QsVault::StartupDirectory();
  // With start-up directory "/srv", "./keys" gives "/srv/./keys" and ".keys" gives "/srv/.keys". A
  // relative path without a leading dot, such as "keys", is returned as it is and so follows the
  // process's current directory at the time of use.
  if (!Path.empty() && Path[0] == '.' && !startup.empty())
    return startup + (startup.back() == '/' ? "" : "/") + Path;
  return Path;
}

bool TQsFileStorage::IsValidItemName(const std::string& name) const {
  if (name.empty() || name == "." || name == "..") return false;
  // A '/' would make the name reach into another folder. A NUL would end the string at c_str(), so
  // the system would see a shorter name without the extension.
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string TQsFileStorage::GetFileName(TQsStorageKind kind, const std::string& name) const {
  if (name.empty()) QsUtils::RaiseError(seNullName);
  if (!IsValidItemName(name)) throw EQsError("Item name cannot be used as a file name", seInvalidInputArgs);
  const std::string folder = GetFolder();
  // Folder "/srv/keys" and key "k1" give "/srv/keys/k1.key". An empty folder gives "/k1.key",
  // which is why InternalGetNames lists "/" in that case.
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name + "." + ExtOf(kind);
}

void TQsFileStorage::MakeFolder() {
  std::string folder = GetFolder();
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  // A final "." part is cut off, since it names the folder before it: "/srv/." becomes "/srv". A
  // plain "." leaves nothing to create.
  if (folder.size() >= 1 && folder.back() == '.') {
    const std::size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
  }
  if (folder.empty()) return;
  // Every missing part, from the top.
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    // A part ends at each '/' and at the end of the string. For "/a/b" that is pos 2 with "/a" and
    // pos 4 with "/a/b"; starting at 1 keeps the leading '/' from giving an empty part.
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) RaiseOS("Cannot create folder", part, errno);
  }
  struct stat st;
  // mkdir reports EEXIST for an ordinary file of that name too, so the result is checked to be a
  // folder.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) RaiseOS("Cannot create folder", folder, ENOTDIR);
}

std::string TQsFileStorage::GetFileName(const TQsStorageItem& item, bool forWriting) {
  const int kind = KindOfItem(&item);
  if (kind < 0) AssertionFailed("TQsFileStorage: item of an unknown class");
  const std::string fileName = GetFileName(static_cast<TQsStorageKind>(kind), item.GetItemName());
  // The folder is made only after the name has passed its checks, so a refused name creates
  // nothing on disk.
  if (forWriting) MakeFolder();
  return fileName;
}

void TQsFileStorage::InternalLoad(TQsStorageItem& item) {
  const std::string fileName = GetFileName(item, false);
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  } catch (const EStreamError&) {
  }
  // A file that cannot be opened and one with no bytes are both reported as a missing item.
  if (!file || file->GetSize() == 0)
    throw EQsError::CreateFmt(seObjectNotFound, QsConsts::sobjnamenotfound,
                              TQsStorageItem::GetItemTypeName(&item).c_str(), item.GetItemName().c_str());
  ReadItemData(*file, item, Algorithm, Password);
}

void TQsFileStorage::InternalSave(TQsStorageItem& item) {
  const std::string fileName = GetFileName(item, true);
  TMemoryStream data;
  // The whole stored form is built in memory first, so an error while encoding leaves no temporary
  // file.
  WriteItemData(data, item, Algorithm, Password);
  // Whole to a temporary file, then over the item's file.
  const std::string temp = fileName + ".tmp";
  WriteWholeFile(temp, data.Bytes(), ModeOf(static_cast<TQsStorageKind>(KindOfItem(&item))));
  // Both names lie in the same folder, so rename replaces the former file in one step and a reader
  // finds either the old contents or the new.
  if (::rename(temp.c_str(), fileName.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    RaiseOS("Cannot write file", fileName, error);
  }
}

void TQsFileStorage::InternalDelete(TQsStorageItem& item) {
  const std::string fileName = GetFileName(item, false);
  // An item that has no file counts as deleted, which lets an item that was never saved be
  // removed.
  if (FileExists(fileName) && ::unlink(fileName.c_str()) != 0) RaiseOS("Cannot delete file", fileName, errno);
}

void TQsFileStorage::InternalRename(TQsStorageItem& item, const std::string& newName, bool mustExist) {
  if (item.GetItemName().empty() || newName.empty()) QsUtils::RaiseError(seNullName);
  const std::string fileName = GetFileName(item, false);
  const int kind = KindOfItem(&item);
  const std::string newFileName = GetFileName(static_cast<TQsStorageKind>(kind), newName);
  if (FileExists(fileName)) {
    // rename would silently replace an existing target, so a taken name is refused first.
    if (FileExists(newFileName))
      throw EQsError::CreateFmt(seObjectAlreadyExists, QsConsts::ErrorMessage(seObjectAlreadyExists),
                                newName.c_str());
    if (::rename(fileName.c_str(), newFileName.c_str()) != 0) RaiseOS("Cannot rename file", fileName, errno);
  } else if (mustExist) {
    throw EQsError::CreateFmt(seObjectNotFound, QsConsts::sobjnamenotfound,
                              TQsStorageItem::GetItemTypeName(&item).c_str(), item.GetItemName().c_str());
  }
}

void TQsFileStorage::InternalGetNames(TQsStorageKind kind, std::vector<std::string>& names) {
  std::string folder = GetFolder();
  struct stat st;
  // A folder that does not exist yet gives an empty list rather than an error; the first save
  // creates it.
  if (!folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return;
  if (folder.empty()) folder = "/";  // where the files of an empty Path go
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string ext = "." + ExtOf(kind);
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // At least one character must stand before the extension, so a file called ".key" is no item.
    // The split is at the last dot: "a.b.key" gives the item name "a.b".
    if (name == "." || name.size() <= ext.size()) continue;
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) continue;
    // The extension as given ("k1.KEY" is no key file), and in lower case
    // (an extension setting with capitals matches nothing).
    std::string entryExt = name.substr(dot);
    if (entryExt != ext) continue;
    for (char& c : entryExt)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (entryExt != ext) continue;
    const std::string full = folder + (folder.back() == '/' ? "" : "/") + name;
    // stat follows links, so a link to a file is listed, while a broken link or one to a folder is
    // left out.
    if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const std::string itemName = name.substr(0, dot);
    if (!IsValidItemName(itemName)) continue;
    // Names that differ only in ASCII case count as one item, and the first one readdir returns is
    // kept.
    bool known = false;
    for (const std::string& n : names)
      if (SameTextAscii(n, itemName)) known = true;
    if (!known) names.push_back(itemName);
  }
  ::closedir(dir);
}

void TQsFileStorage::InternalDropStorage() {
  {
    TLock guard(GetLock());
    for (TQsStorageKind kind : {skKey, skUser, skCertificate, skCRL}) {
      std::vector<std::string> names;
      GetNames(kind, names);
      for (const std::string& name : names) ::unlink(GetFileName(kind, name).c_str());
    }
    std::string folder = GetFolder();
    // rmdir removes only an empty folder, so one that still holds other files stays; the result is
    // ignored for that reason.
    if (!folder.empty()) ::rmdir(folder.c_str());
  }
  // Called after the block has released the lock, because freeing the lists takes list and item
  // locks, which come before the store's.
  Invalidate();
}

void TQsFileStorage::RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) RaiseOS("Cannot rename file", from, errno);
}

void TQsFileStorage::RemoveFile(const std::string& fileName) {
  // A file that is already gone counts as removed. The undo in ChangePassword needs this, as a
  // failed write has already unlinked its own file.
  if (::unlink(fileName.c_str()) != 0 && errno != ENOENT) RaiseOS("Cannot delete file", fileName, errno);
}

std::string TQsFileStorage::FreeTempName(std::vector<std::string>& taken) const {
  const std::string folder = GetFolder();
  const std::string base = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + "_tmp";
  for (int n = 0;; ++n) {
    const std::string candidate = base + (n == 0 ? std::string() : std::to_string(n)) + ".obj";
    bool used = FileExists(candidate);
    // Names handed out earlier may not exist on disk yet, so taken is searched as well. In a
    // folder without such files the first item gets "_tmp.obj" and "_tmp1.obj", the second
    // "_tmp2.obj" and "_tmp3.obj".
    for (const std::string& t : taken) used = used || t == candidate;
    if (!used) {
      taken.push_back(candidate);
      return candidate;
    }
  }
}

TBytes TQsFileStorage::Reprotect(TQsStorageKind kind, const std::string& name, const std::string& oldPassword,
                                 const std::string& newPassword) {
  const std::string fileName = GetFileName(kind, name);
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  TMemoryStream out;
  bool haveClass = kind == skKey;
  if (!haveClass) {
    try {
      // Called only to learn whether a class is set, since GetItemClass raises when there is none.
      // Keys skip the test because their class is built in.
      GetItemClass(kind);
      haveClass = true;
    } catch (const EQsError&) {
    }
  }
  if (haveClass) {
    // Through a scratch item of no list: load with the old password, write
    // with the new one.
    std::unique_ptr<TQsStorageItem> scratch = GetItemClass(kind).NewItem();
    scratch->BindName(name);
    if (file.GetSize() == 0)
      throw EQsError::CreateFmt(seObjectNotFound, QsConsts::sobjnamenotfound,
                                TQsStorageItem::GetItemTypeName(scratch.get()).c_str(), name.c_str());
    ReadItemData(file, *scratch, Algorithm, oldPassword);
    WriteItemData(out, *scratch, Algorithm, newPassword);
  } else {
    // Users without a user class: the record is re-protected as it is.
    TBytes data(static_cast<std::size_t>(file.GetSize()));
    if (!data.empty()) file.ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    TBytes body = QsStoredForm::ReadRecord(data, Algorithm, oldPassword);
    QsStoredForm::WriteRecord(out, body, Algorithm, newPassword);
    std::fill(body.begin(), body.end(), 0);
  }
  return out.Bytes();
}

void TQsFileStorage::ChangePassword(const std::string& newPassword) {
  CheckReadOnly();
  TLock guard(GetLock());
  if (newPassword == Password) return;
  const std::string oldPassword = Password;

  // With neither flag set the old file is still under File. With Moved alone it is in Backup and
  // File is vacant. With both, File holds the new contents and Backup the old.
  struct TRewrite {
    std::string File, Fresh, Backup;
    bool Moved = false, Swapped = false;
  };
  std::vector<TRewrite> rewrites;
  std::vector<std::string> taken;
  // Errors are swallowed so that, during the undo, the first exception is the one that reaches the
  // caller, and so that a backup that cannot be removed does not turn a finished change into a
  // failure.
  auto removeQuietly = [&](const std::string& f) {
    try {
      RemoveFile(f);
    } catch (...) {
    }
  };
  try {
    // 1. Every new file beside the old ones; nothing old is touched.
    for (TQsStorageKind kind : {skKey, skUser}) {
      std::vector<std::string> names;
      GetNames(kind, names);
      for (const std::string& name : names) {
        TRewrite r;
        r.File = GetFileName(kind, name);
        const TBytes data = Reprotect(kind, name, oldPassword, newPassword);
        r.Fresh = FreeTempName(taken);
        r.Backup = FreeTempName(taken);
        // Recorded before the write, so the undo also knows the file whose write failed.
        rewrites.push_back(r);
        WriteWholeFile(r.Fresh, data, 0600);
      }
    }
    // 2. The swap: each old file to its backup, the new file in its place.
    for (TRewrite& r : rewrites) {
      RenameFile(r.File, r.Backup);
      r.Moved = true;
      RenameFile(r.Fresh, r.File);
      r.Swapped = true;
    }
  } catch (...) {
    // Every old file back; no temporary file left.
    for (TRewrite& r : rewrites) {
      // If the second of three files fails between its two renames, the first gets its backup
      // renamed over the new file, the second gets its backup back and loses its new file, and the
      // third only loses its new file.
      if (r.Moved) {
        try {
          RenameFile(r.Backup, r.File);
        } catch (...) {
        }
      }
      if (!r.Swapped) removeQuietly(r.Fresh);
    }
    throw;
  }
  // 3. Done: the backups go.
  for (TRewrite& r : rewrites) removeQuietly(r.Backup);
  // Set last, so that until all files are swapped Password still matches the ones on disk.
  Password = newPassword;
}
