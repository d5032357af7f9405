// The stored form of key-store items and the item cipher.
//
// KV record: a four-character magic ("KVE1", "KVP1", "KVE2", "KVP2"), then
// the Base64 text of (body, SHA-1 digest), the whole cut into lines of 64
// characters, each ended by a line feed. "E" bodies are encrypted with the
// item cipher (TQsStorage::CreateItemCipher), "P" bodies are plain; the
// digest covers the stored body ("1") or the body before encryption ("2").
// Records are written in version 2 and read in both.
//
// The record format is other programs' file format too and is kept as it
// is, weaknesses included: the item cipher's key is one unsalted SHA-1 of
// the password and its vector is zero, so every record under one password
// shares a key stream (CTR) or a first block (CBC), and a KVE2 record
// carries the SHA-1 of its plain body, which allows offline guessing of the
// password and of the body. With an empty store password a user record
// (with the user's password, while StoreUserPassword is on) is plain Base64.
//
// Guarantees: a record reader never reads past its input and never
// allocates more than the input's size; damaged, cut or wrongly protected
// records raise EQsError (seWrongDataFormat, seUnexpectedEOP, seBrokenKey),
// never a crash.
#pragma once

#include <string>

#include "base/QsLogger.h"
#include "keys/store/QsVaultStorageLists.h"
#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"

class TQsKey;

namespace QsStoredForm {

// The built-in item class of keys.
const TQsStorageItemClass& KeyItemClass();

// Writes a KV record of body (version 2): "KVP2" with an empty password,
// otherwise "KVE2" with the body encrypted by the item cipher.
void WriteRecord(TStream& stream, const TBytes& body, TQsSymmetricAlgorithm algorithm, const std::string& password);
// True when data begins with one of the four magics.
bool HasRecordMagic(const TBytes& data);
// Decodes a KV record (data begins with a magic) to its body, decrypting
// with the password when the record is encrypted and a password is given.
// seWrongDataFormat for a short record or a digest that does not match.
TBytes ReadRecord(const TBytes& data, TQsSymmetricAlgorithm algorithm, const std::string& password);

// The key's stored form: a key file (private keys PKCS#8 encrypted with
// the password and algorithm, public keys PKCS#1).
void WriteKey(TStream& stream, TQsKey& key, TQsSymmetricAlgorithm algorithm, const std::string& password);
// Reads a key record or any key file the key reads, from the stream's
// position to its end.
void ReadKey(TStream& stream, TQsKey& key, TQsSymmetricAlgorithm algorithm, const std::string& password);

// The stored form of a key outside a store (what TQsStorage::ReadItemData
// does for a key): seWrongDataFormat when four octets or fewer remain; a
// no-operation while the key is already being loaded (a nested read);
// otherwise ReadKey with the key marked as loading.
void ReadKeyItem(TStream& stream, TQsKey& key, TQsSymmetricAlgorithm algorithm, const std::string& password);

// ---- The key file formats the stored form relies on (the only places it
// calls the key import and export). ----
// Exports key as a key file: private with the password (PKCS#8 encrypted),
// public without (PKCS#1).
void ExportKeyFile(TStream& stream, TQsKey& key, TQsSymmetricAlgorithm algorithm, const std::string& password);
// Imports any key file format from data (password for protected files).
void ImportKeyFile(const TBytes& data, TQsKey& key, const std::string& password);
// Reads an IETF (SECSH) private-key blob, unprotected.
void ReadIETFPrivateKey(const TBytes& blob, TQsKey& key);

}  // namespace QsStoredForm
