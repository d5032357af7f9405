// The run-time loader of the installer library and the data-source reader.
#include "driver/ODBC_DSN.h"

#include <dlfcn.h>

#include <algorithm>
#include <vector>

#include "access/JWConnectionString.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

namespace {

// Used for both reading and writing, so values stored by WriteProfileString are the ones that
// ReadDSNConnectionString finds.
constexpr const char* OdbcIni = "odbc.ini";

// An address inside the driver's code, to find the file it was loaded from.
void ODBCDSNAnchor() {}

}  // namespace

// ---- TODBCLibLoader ----

TODBCLibLoader::~TODBCLibLoader() {
  // Unload takes the same lock again, as do most methods here that call one another, so the lock
  // has to allow repeated entry by its owning thread.
  TLock lock(Lock);
  Unload();
}

std::string TODBCLibLoader::LibraryName() const {
  TLock lock(Lock);
  return FLibraryName;
}

// An unchanged name keeps the loaded library. A new one only closes the old library; the next
// CheckLoaded opens the new one and binds its functions.
void TODBCLibLoader::SetLibraryName(const std::string& name) {
  TLock lock(Lock);
  if (name == FLibraryName) return;
  Unload();
  FLibraryName = name;
}

void TODBCLibLoader::Load() {
  TLock lock(Lock);
  if (Handle != nullptr) return;
  LoadByName(GetLibraryPath() + GetLibraryName());
  // Binding happens only after a successful open. After a failure Handle stays null, so each later
  // CheckLoaded tries again.
  if (Handle != nullptr) BindFunctions();
}

void TODBCLibLoader::LoadByName(const std::string& file) {
  TLock lock(Lock);
  // Kept mapped after dlclose: the installer library keeps process-wide
  // state (its ini cache) that must not vanish under a later load.
  Handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (Handle != nullptr) FLibraryName = file;
}

void TODBCLibLoader::Unload() {
  TLock lock(Lock);
  if (Handle == nullptr) return;
  dlclose(Handle);
  Handle = nullptr;
}

void* TODBCLibLoader::CheckLoaded() {
  TLock lock(Lock);
  Load();
  return Handle;
}

std::string TODBCLibLoader::LibraryFileName() const {
  TLock lock(Lock);
  return GetLibraryPath() + GetLibraryName();
}

// Gives null both when no library is loaded and when it lacks the symbol. Callers test their
// pointer, so a missing export disables only the calls that need it.
void* TODBCLibLoader::BindFunction(const char* name) const { return Handle != nullptr ? dlsym(Handle, name) : nullptr; }

// ---- TODBCDSN ----

void TODBCDSN::BindFunctions() {
  SQLInstallerError = reinterpret_cast<TSQLInstallerError>(BindFunction("SQLInstallerError"));
  SQLPostInstallerError = reinterpret_cast<TSQLPostInstallerError>(BindFunction("SQLPostInstallerError"));
  SQLConfigDataSource = reinterpret_cast<TSQLConfigDataSource>(BindFunction("SQLConfigDataSource"));
  SQLValidDSN = reinterpret_cast<TSQLValidDSN>(BindFunction("SQLValidDSN"));
  SQLWriteDSNToIni = reinterpret_cast<TSQLWriteDSNToIni>(BindFunction("SQLWriteDSNToIni"));
  SQLRemoveDSNFromIni = reinterpret_cast<TSQLRemoveDSNFromIni>(BindFunction("SQLRemoveDSNFromIni"));
  SQLWritePrivateProfileString =
      reinterpret_cast<TSQLWritePrivateProfileString>(BindFunction("SQLWritePrivateProfileString"));
  SQLGetPrivateProfileString =
      reinterpret_cast<TSQLGetPrivateProfileString>(BindFunction("SQLGetPrivateProfileString"));
}

std::string TODBCDSN::GetLibraryName() const { return FLibraryName.empty() ? DefaultLibraryName : FLibraryName; }

// Asks the dynamic linker which file contains ODBCDSNAnchor. "/opt/db/libdrv.so" gives "/opt/db",
// a name without a slash gives ".", and a failed lookup gives an empty string.
std::string TODBCDSN::GetDriverDirectory() const {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ODBCDSNAnchor), &info) == 0 || info.dli_fname == nullptr) return std::string();
  std::string file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// A fallback: the configured name matters only when the library cannot be loaded under its current
// name, and once one is loaded even an invalid name is ignored. Nothing is opened under the new
// name here; that waits for the next CheckLoaded.
void TODBCDSN::ConfigureLibrary(const std::string& fileName) {
  TLock lock(Lock);
  if (CheckLoaded() != nullptr || fileName.empty()) return;
  if (fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
    throw EConvertError(FormatStr("ConfigLibrary must be a file name in the driver's directory: %s", fileName.c_str()));
  const std::string directory = GetDriverDirectory();
  if (directory.empty())
    throw EConvertError(
        FormatStr("ConfigLibrary cannot be used: the driver's directory is unknown: %s", fileName.c_str()));
  FConfiguredLibrary = fileName;
  SetLibraryName(directory + "/" + fileName);
}

std::string TODBCDSN::ConfiguredLibrary() const {
  TLock lock(Lock);
  return FConfiguredLibrary;
}

// With a null key the installer returns the section's key names separated by null characters, so
// the result is built from the count and not from the first terminator. A missing key and an empty
// value both come back as an empty string.
std::string TODBCDSN::ReadProfile(TSQLGetPrivateProfileString read, const std::string& section, const char* key) const {
  std::vector<char> buffer(static_cast<std::size_t>(ProfileBufferSize), '\0');
  const int count = read(section.c_str(), key, "", buffer.data(), ProfileBufferSize, OdbcIni);
  if (count <= 0) return std::string();
  const std::size_t length = static_cast<std::size_t>(count < ProfileBufferSize ? count : ProfileBufferSize);
  return std::string(buffer.data(), length);
}

bool TODBCDSN::ReadDSNConnectionString(const std::string& dsn, std::string& text,
                                       const TConnectionStringBuilder& builder) {
  text.clear();
  TSQLGetPrivateProfileString read = nullptr;
  {
    // The lock covers loading and copying the pointer, not the profile reads that follow. Because
    // the library is opened with RTLD_NODELETE, the copied pointer still leads to mapped code if
    // another thread unloads it meanwhile.
    TLock lock(Lock);
    if (CheckLoaded() == nullptr) return false;
    read = SQLGetPrivateProfileString;
  }
  if (read == nullptr) return false;
  // The section's key list is the existence test.
  if (ReadProfile(read, dsn, nullptr).empty()) return false;
  // The parameter's own name is tried first, then its aliases until one has a value, and the text
  // uses the key that was found. If Database is absent but its alias DB holds sales, "DB=" and the
  // quoted value are added. The Driver entry is skipped because it names the driver itself.
  for (const TConnectionStringParam* param : builder.GetAllParams()) {
    if (param->Name.empty() || param->UpperName == "DRIVER") continue;
    std::string key = param->Name;
    std::string value = ReadProfile(read, dsn, key.c_str());
    for (std::size_t i = 0; value.empty() && i < param->Aliases.size(); ++i) {
      key = param->Aliases[i];
      value = ReadProfile(read, dsn, key.c_str());
    }
    if (value.empty()) continue;
    text += key + "=" + builder.QuoteValue(value) + ";";
  }
  // True means the section exists; text may still be empty if none of its keys is a known
  // parameter.
  return true;
}

// c_str() is never null, so an empty value is passed as an empty string and not as the null with
// which the installer API asks for a key to be deleted.
bool TODBCDSN::WriteProfileString(const std::string& section, const std::string& key, const std::string& value) {
  TLock lock(Lock);
  if (CheckLoaded() == nullptr || SQLWritePrivateProfileString == nullptr) return false;
  return SQLWritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), OdbcIni) != 0;
}

SQLRETURN TODBCDSN::InstallerError(WORD errorIndex, DWORD* errorCode, std::string& message) {
  message.clear();
  TLock lock(Lock);
  if (CheckLoaded() == nullptr || SQLInstallerError == nullptr) return SQL_ERROR;
  std::vector<char> buffer(static_cast<std::size_t>(ProfileBufferSize), '\0');
  WORD length = 0;
  const SQLRETURN result =
      SQLInstallerError(errorIndex, errorCode, buffer.data(), static_cast<WORD>(ProfileBufferSize), &length);
  // The reported length can exceed the buffer when the message was cut short, so it is limited to
  // the characters that fit before the terminator.
  if (SQL_SUCCEEDED(result))
    message.assign(buffer.data(), std::min<std::size_t>(length, static_cast<std::size_t>(ProfileBufferSize - 1)));
  return result;
}

SQLRETURN TODBCDSN::PostInstallerError(DWORD errorCode, const std::string& message) {
  TLock lock(Lock);
  if (CheckLoaded() == nullptr || SQLPostInstallerError == nullptr) return SQL_ERROR;
  return SQLPostInstallerError(errorCode, message.c_str());
}

// The installer expects attributes as pairs that each end in a null character, with one more null
// closing the list. The caller's string must contain the inner nulls; c_str() supplies only the
// final one.
bool TODBCDSN::ConfigDataSource(HWND parentWindow, WORD request, const std::string& driver,
                                const std::string& attributes) {
  TLock lock(Lock);
  if (CheckLoaded() == nullptr || SQLConfigDataSource == nullptr) return false;
  return SQLConfigDataSource(parentWindow, request, driver.c_str(), attributes.c_str()) != 0;
}

// As in the other wrappers, false covers both a refusal by the installer and a library or function
// that could not be loaded.
bool TODBCDSN::ValidDSN(const std::string& dsn) {
  TLock lock(Lock);
  if (CheckLoaded() == nullptr || SQLValidDSN == nullptr) return false;
  return SQLValidDSN(dsn.c_str()) != 0;
}

bool TODBCDSN::WriteDSNToIni(const std::string& dsn, const std::string& driver) {
  TLock lock(Lock);
  if (CheckLoaded() == nullptr || SQLWriteDSNToIni == nullptr) return false;
  return SQLWriteDSNToIni(dsn.c_str(), driver.c_str()) != 0;
}

bool TODBCDSN::RemoveDSNFromIni(const std::string& dsn) {
  TLock lock(Lock);
  if (CheckLoaded() == nullptr || SQLRemoveDSNFromIni == nullptr) return false;
  return SQLRemoveDSNFromIni(dsn.c_str()) != 0;
}
