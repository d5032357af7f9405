// Data sources through the driver manager's installer library.
//
// TODBCLibLoader loads a shared library on first use under its lock and binds
// its functions by name; TODBCDSN binds the eight installer functions of
// unixODBC's odbcinst interface, loaded at run time as "libodbcinst.so.2"
// (the driver links no unixODBC library), and reads every key of a data
// source that a connection-string parameter knows into a connection-string
// fragment. The environment owns one TODBCDSN; its connections share it.
//
// Guarantees: loading, unloading and the library name change only under the
// lock; a failed load is tried again on the next use; every operation answers
// false (SQL_ERROR for the two SQLRETURN ones) and calls nothing while no
// library is loaded or the function it needs is missing. The library name
// that the ConfigLibrary key may set is never a path: only a plain file name,
// loaded from the directory the driver library itself was loaded from.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>

#include "rtl/Object.h"
#include "rtl/Sync.h"

class TConnectionStringBuilder;

class TODBCLibLoader : public TObject {
 public:
  TODBCLibLoader() = default;
  // Unloads the library.
  ~TODBCLibLoader() override;
  TODBCLibLoader(const TODBCLibLoader&) = delete;
  TODBCLibLoader& operator=(const TODBCLibLoader&) = delete;

  // The configured file name (after a successful load the name loaded).
  std::string LibraryName() const;
  // A different name (exact comparison) unloads the library first.
  void SetLibraryName(const std::string& name);
  // Loads GetLibraryPath + GetLibraryName unless loaded, then binds.
  void Load();
  // dlopen of file; on success LibraryName := file.
  void LoadByName(const std::string& file);
  void Unload();
  // Under the lock: Load; the handle, or null when it cannot be loaded.
  void* CheckLoaded();
  // The file a load tries: GetLibraryPath + GetLibraryName.
  std::string LibraryFileName() const;

 protected:
  // Binds the library's functions after a load.
  virtual void BindFunctions() = 0;
  // The file name to load.
  virtual std::string GetLibraryName() const = 0;
  // A directory prefix of the file name.
  virtual std::string GetLibraryPath() const = 0;
  // The bound address of a function of the loaded library, or null.
  void* BindFunction(const char* name) const;

  void* Handle = nullptr;
  std::string FLibraryName;
  mutable TCriticalSection Lock;
};

class TODBCDSN : public TODBCLibLoader {
 public:
  using TSQLInstallerError = SQLRETURN (*)(WORD, DWORD*, char*, WORD, WORD*);
  using TSQLPostInstallerError = SQLRETURN (*)(DWORD, const char*);
  using TSQLConfigDataSource = BOOL (*)(HWND, WORD, const char*, const char*);
  using TSQLValidDSN = BOOL (*)(const char*);
  using TSQLWriteDSNToIni = BOOL (*)(const char*, const char*);
  using TSQLRemoveDSNFromIni = BOOL (*)(const char*);
  using TSQLWritePrivateProfileString = BOOL (*)(const char*, const char*, const char*, const char*);
  using TSQLGetPrivateProfileString = int (*)(const char*, const char*, const char*, char*, int, const char*);

  // The installer library's name when none is configured.
  static constexpr const char* DefaultLibraryName = "libodbcinst.so.2";
  // The buffer size of every profile read.
  static constexpr int ProfileBufferSize = 4096;

  TODBCDSN() = default;

  // Reads every key of data source dsn that a parameter of builder (or of
  // its extended builder) knows, under its name or else the first alias
  // with a value, as "key=value;" items in the builders' order (never
  // DRIVER). False when no library is loaded or the data source has no
  // key.
  bool ReadDSNConnectionString(const std::string& dsn, std::string& text, const TConnectionStringBuilder& builder);
  bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value);
  SQLRETURN InstallerError(WORD errorIndex, DWORD* errorCode, std::string& message);
  SQLRETURN PostInstallerError(DWORD errorCode, const std::string& message);
  bool ConfigDataSource(HWND parentWindow, WORD request, const std::string& driver, const std::string& attributes);
  bool ValidDSN(const std::string& dsn);
  bool WriteDSNToIni(const std::string& dsn, const std::string& driver);
  bool RemoveDSNFromIni(const std::string& dsn);

  // The ConfigLibrary key. While the installer library loads, the value is
  // ignored. Otherwise an empty value is ignored, and a plain file name
  // (no "/", not "." or "..") becomes the library loaded from the driver's
  // directory; anything else raises EConvertError.
  void ConfigureLibrary(const std::string& fileName);
  // The file name accepted by ConfigureLibrary; empty when none was.
  std::string ConfiguredLibrary() const;

  // Bound functions (null when the library lacks them).
  TSQLInstallerError SQLInstallerError = nullptr;
  TSQLPostInstallerError SQLPostInstallerError = nullptr;
  TSQLConfigDataSource SQLConfigDataSource = nullptr;
  TSQLValidDSN SQLValidDSN = nullptr;
  TSQLWriteDSNToIni SQLWriteDSNToIni = nullptr;
  TSQLRemoveDSNFromIni SQLRemoveDSNFromIni = nullptr;
  TSQLWritePrivateProfileString SQLWritePrivateProfileString = nullptr;
  TSQLGetPrivateProfileString SQLGetPrivateProfileString = nullptr;

 protected:
  void BindFunctions() override;
  std::string GetLibraryName() const override;
  std::string GetLibraryPath() const override { return std::string(); }
  // The directory (without a final "/") of the file the driver's code was
  // loaded from.
  virtual std::string GetDriverDirectory() const;

 private:
  // One profile read of odbc.ini into a 4096-byte buffer.
  std::string ReadProfile(TSQLGetPrivateProfileString read, const std::string& section, const char* key) const;

  std::string FConfiguredLibrary;
};
