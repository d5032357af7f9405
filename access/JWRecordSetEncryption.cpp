// TJWRecordSet's encrypted fields: which fields are encrypted, the
// encryption and decryption methods each takes from the record set's
// encryptor, the per-record bit map of fields still holding encrypted
// bytes, and the decryption of a fetched record (see JWRecordSet.h for its
// guarantees).
#include "access/JWRecordSet.h"

#include <cstring>

#include "access/JWCommand.h"
#include "access/JWSQLInfo.h"
#include "access/RNConsts.h"
#include "memdata/Blob.h"
#include "memdata/MemDataUtils.h"
#include "rtl/FormatSettings.h"
#include "typemap/JWDataTypeMap.h"

using namespace MemDataUtils;

// With no Encryptor or an empty EncryptedFields list, no field is set up. Otherwise
// SetupEncryptedFields gives each listed field its two methods and a bit position, and throws for
// a type this switch refuses. It has to run before DecryptRecord, which relies on those settings,
// replaces values in place and notes the outcome through SetFieldEncrypted. The bit map lives
// inside each record at EncryptedBitsPos, and GetFieldEncrypted reads it back.
bool TJWRecordSet::IsEncryptableType(TDataType dataType) {
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      return true;
    default:
      return false;
  }
}

// The comparison ignores ASCII case. It tests just the given name, while SetupEncryptedFields
// accepts a match on either Name or ActualName.
bool TJWRecordSet::IsEncryptedField(const std::string& name) {
  if (!Encryptor || EncryptedFields.empty()) return false;
  std::vector<std::string> names;
  Cmd().GetSQLInfo().NamesFromList(EncryptedFields, names, true);
  for (const std::string& n : names)
    if (SameTextAscii(n, name)) return true;
  return false;
}

std::string TJWRecordSet::EncryptionTypeName(TFieldDesc* field) const {
  if (TJWFieldDesc* f = dynamic_cast<TJWFieldDesc*>(field)) {
    try {
      if (TDBTypeInfo* info = JWDataTypeMap::DBTypeInfos().FindTypeInfo(f->DBType)) return info->Name;
    } catch (const EAssertionFailed&) {
      // The registry is not running: fall back to the type code.
    }
  }
  return std::to_string(field->DataType());
}

void TJWRecordSet::SetupEncryptedFields() {
  // Old settings are cleared before the early return below, so a record set that lost its
  // encryptor or its list keeps no methods or bits from an earlier setup.
  EncryptedFieldCount = 0;
  for (int i = 0; i < Fields->GetCount(); ++i)
    if (TJWFieldDesc* f = dynamic_cast<TJWFieldDesc*>(Fields->GetItem(i))) {
      f->Encryptor = nullptr;
      f->Decryptor = nullptr;
      f->EncryptedBit = -1;
    }
  if (!Encryptor || EncryptedFields.empty()) return;
  std::vector<std::string> names;
  Cmd().GetSQLInfo().NamesFromList(EncryptedFields, names, true);
  const auto listed = [&names](const std::string& n) {
    return std::any_of(names.begin(), names.end(), [&n](const std::string& x) { return SameTextAscii(x, n); });
  };
  for (int i = 0; i < Fields->GetCount(); ++i) {
    TJWFieldDesc* f = dynamic_cast<TJWFieldDesc*>(Fields->GetItem(i));
    if (!f || !(listed(f->Name) || listed(f->ActualName))) continue;
    // A listed field that cannot be encrypted stops the setup with an error instead of being
    // passed over, so its values are not left plain unnoticed.
    if (f->FieldDescKind == fdkCalculated || f->HasParent() || !IsEncryptableType(f->DataType()))
      throw Exception(FormatStr(RNConsts::sencryptionnotsupported, EncryptionTypeName(f).c_str()));
    f->Encryptor = TJWEncryptorUtils::GetEncryptionMethod(*Encryptor);
    f->Decryptor = TJWEncryptorUtils::GetDecryptionMethod(*Encryptor);
    const int k = EncryptedFieldCount++;
    // The byte index goes above the low eight bits and the mask into them. The eleventh field has
    // k = 10, which gives (1 << 8) | 4 = 260: byte 1 of the map, mask 4.
    f->EncryptedBit = ((k / 8) << 8) | (1 << (k % 8));
  }
}

void TJWRecordSet::SetFieldEncrypted(TFieldDesc* field, void* recBuf, bool value) {
  TJWFieldDesc* f = dynamic_cast<TJWFieldDesc*>(field);
  if (!f || !f->IsEncrypted() || EncryptedFieldCount == 0) return;
  std::uint8_t& b = Bytes(recBuf)[EncryptedBitsPos + f->EncryptedByte()];
  b = value ? std::uint8_t(b | f->EncryptedMask()) : std::uint8_t(b & ~f->EncryptedMask());
}

bool TJWRecordSet::GetFieldEncrypted(TFieldDesc* field, void* recBuf) {
  TJWFieldDesc* f = dynamic_cast<TJWFieldDesc*>(field);
  if (!f || !f->IsEncrypted() || EncryptedFieldCount == 0) return false;
  return (Bytes(recBuf)[EncryptedBitsPos + f->EncryptedByte()] & f->EncryptedMask()) != 0;
}

// After a complete run a bit is 1 only where the decryptor reported ddtDecrypted; fields that were
// null, empty or not encrypted have 0.
void TJWRecordSet::DecryptRecord(PItemHeader item) {
  if (!Encryptor) AssertionFailed("DecryptRecord: the record set has no encryptor");
  std::uint8_t* rec = Bytes(TBlockManager::GetRecordPtr(item));
  // The size is rounded up to whole bytes: 8 fields give 7 / 8 + 1 = 1, 9 fields give 2.
  if (EncryptedFieldCount > 0) std::memset(rec + EncryptedBitsPos, 0, std::size_t((EncryptedFieldCount - 1) / 8 + 1));
  for (int i = 0; i < Fields->GetCount(); ++i) {
    TJWFieldDesc* f = dynamic_cast<TJWFieldDesc*>(Fields->GetItem(i));
    if (!f || !f->Decryptor || GetNull(f, rec)) continue;
    const TDataType t = GetEncryptedDataType(f->DataType());
    void* value = nullptr;
    std::int32_t length = 0;
    TDataType kind = 0;
    TBlob* blob = nullptr;
    std::vector<std::uint8_t> memo;
    switch (t) {
      case dtString:
      case dtExtString:
      case dtWideString:
      case dtExtWideString: {
        const bool wide = t == dtWideString || t == dtExtWideString;
        value = (t == dtExtString || t == dtExtWideString) ? LoadPtr(rec + f->DataOffset) : rec + f->DataOffset;
        // The stored prefix counts characters but the decryptor is given bytes, so a wide string
        // of 5 is passed as 10.
        length = Load<std::uint16_t>(rec + f->Offset) * (wide ? 2 : 1);
        kind = wide ? dtWideString : dtString;
        break;
      }
      case dtBytes:
        value = rec + f->DataOffset;
        length = f->Length;
        kind = dtBytes;
        break;
      case dtVarBytes:
      case dtExtVarBytes:
        value = t == dtExtVarBytes ? LoadPtr(rec + f->DataOffset) : rec + f->DataOffset;
        length = Load<std::uint16_t>(rec + f->Offset);
        kind = dtBytes;
        break;
      case dtBlob:
        blob = GetBlob(f, rec);
        // The decryptor gets the TBlob object itself here, whereas memo text goes through a byte
        // copy that is written back afterwards.
        value = blob;
        length = blob ? static_cast<std::int32_t>(blob->GetSize()) : 0;
        kind = dtBlob;
        break;
      case dtMemo:
      case dtWideMemo:
        blob = GetBlob(f, rec);
        if (blob) {
          memo.resize(static_cast<std::size_t>(blob->GetSize()));
          if (!memo.empty()) blob->Read(0, static_cast<std::int64_t>(memo.size()), memo.data());
          kind = blob->IsUnicode() ? dtWideMemo : dtMemo;
        }
        value = memo.data();
        length = static_cast<std::int32_t>(memo.size());
        break;
      default:
        throw Exception(FormatStr(RNConsts::sencryptionnotsupported, EncryptionTypeName(f).c_str()));
    }
    if (length == 0 || !value) continue;
    // The decryptor may change length, so the size before the call is kept as the upper limit for
    // the result.
    const std::int32_t storedLength = length;
    TJWDecryptedDataType outcome = ddtNonEncrypted;
    f->Decryptor(value, kind, length, outcome);
    // An error, or a result that cannot be in the stored place, is never
    // passed on as the field's value.
    if (outcome == ddtError || length < 0 || (outcome == ddtDecrypted && length > storedLength))
      throw Exception(FormatStr(RNConsts::sdecryptionfailed, f->Name.c_str()));
    if (outcome == ddtDecrypted) {
      auto* bytes = static_cast<std::uint8_t*>(value);
      switch (t) {
        case dtString:
        case dtExtString:
          Store<std::uint16_t>(rec + f->Offset, static_cast<std::uint16_t>(length));
          // length is at most storedLength here, so the terminator lands no further than just past
          // the old value.
          bytes[length] = 0;
          break;
        case dtWideString:
        case dtExtWideString:
          Store<std::uint16_t>(rec + f->Offset, static_cast<std::uint16_t>(length / 2));
          // An odd byte count is cut to whole characters: length 7 stores 3 and puts the two zero
          // bytes at 6 and 7.
          bytes[length / 2 * 2] = 0;
          bytes[length / 2 * 2 + 1] = 0;
          break;
        case dtVarBytes:
        case dtExtVarBytes:
          Store<std::uint16_t>(rec + f->Offset, static_cast<std::uint16_t>(length));
          break;
        case dtMemo:
        case dtWideMemo:
          // Clearing first keeps a shorter text from leaving a tail of the encrypted bytes; a
          // result of length 0 leaves the blob empty.
          blob->Clear();
          if (length > 0) blob->Write(0, length, memo.data());
          break;
        default:
          break;
      }
    }
    SetFieldEncrypted(f, rec, outcome == ddtDecrypted);
  }
}
