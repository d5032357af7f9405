// CMS EnvelopedData: building, encoding (streamed), decoding and
// decrypting.
#include "x509/QsCMSEnvelopedData.h"

#include <algorithm>
#include <cstring>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsPadding.h"
#include "keys/key/QsVault.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/FormatSettings.h"

namespace {

using QsCryptoBytes::Wipe;

// Builds, writes, reads and opens messages whose content is encrypted once under a random content
// key, which is then wrapped separately for each recipient. To write, Init sets content and
// cipher, the Encrypt methods make the key through MakeKey and add recipient entries, and Encode
// encrypts the content on its way out. To read, Decode fills the same fields through ReadFrom; a
// Decrypt method then finds a recipient entry, unwraps the key and hands it to DecryptContent.
// ContentKey and IV carry the state from the Encrypt methods to Encode, so Encode must come after
// at least one of them.
constexpr std::int64_t EncryptChunk = 64512;  // 0xFC00, a multiple of 48 and of every block size
// A multiple of the 8-octet and 16-octet blocks of the ciphers below, so a piece of this size ends
// on a block boundary.
constexpr std::int64_t DecryptChunk = 65536;
// Base64 lines take 48 octets each, so fewer than 48 can remain after a piece.
constexpr int MaxLeftOver = 48;

struct TCipherRow {
  TQsSymmetricAlgorithm Algorithm;
  const char* OId;
};
// Both lookups below use this table, so a cipher missing here can be neither written nor read. The
// rows are all CBC ciphers, which the padding and the IV parameter in the code below rely on.
const TCipherRow ContentCiphers[] = {
    {saAES256_cbc, "2.16.840.1.101.3.4.1.42"},
    {saAES192_cbc, "2.16.840.1.101.3.4.1.22"},
    {saAES128_cbc, "2.16.840.1.101.3.4.1.2"},
    {saTripleDES_cbc, "1.2.840.113549.3.7"},
};

using QsVault::RandomBytes;

// Content of a bad length, a content key of the wrong size and wrong padding all end in this one
// error, so its code does not tell them apart.
[[noreturn]] void RaiseCorrupt() { QsUtils::RaiseError(seIPCorruptData); }

}  // namespace

TQsSymmetricAlgorithm TQsCMSEnvelopedData::CipherOfOId(const std::string& oid) {
  for (const TCipherRow& row : ContentCiphers)
    if (oid == row.OId) return row.Algorithm;
  QsUtils::RaiseError(seCipherNotSupported);
}

std::string TQsCMSEnvelopedData::OIdOfCipher(TQsSymmetricAlgorithm algorithm) {
  for (const TCipherRow& row : ContentCiphers)
    if (algorithm == row.Algorithm) return row.OId;
  QsUtils::RaiseError(seCipherNotSupported);
}

TQsCMSEnvelopedData::TQsCMSEnvelopedData() {
  // The default algorithm has to be set before the lock goes on.
  ContentEncryptionAlgorithm.SetAlgorithmText(OIdOfCipher(saTripleDES_cbc));
  SetReadOnly(true);
}

TQsCMSEnvelopedData::~TQsCMSEnvelopedData() { WipeKey(); }

void TQsCMSEnvelopedData::SetReadOnly(bool flag) {
  ContentEncryptionAlgorithm.SetReadOnly(flag);
  ContentInfo.SetReadOnly(flag);
}

void TQsCMSEnvelopedData::WipeKey() {
  Wipe(ContentKey);
  Wipe(IV);
}

// Originator certificates and unprotected attributes are not touched here, so they outlast an
// Init.
void TQsCMSEnvelopedData::Clear() {
  WipeKey();
  ContentEncryptionAlgorithm.Clear();
  ContentInfo.Clear();
  RecipientInfos.Clear();
}

// ---- building ----------------------------------------------------------

void TQsCMSEnvelopedData::Init(const TQsCMSContentInfo* contentInfo, const TQsASN1AlgorithmIdentifier* algorithm) {
  if (contentInfo == nullptr || algorithm == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  // Clear and the Assign calls change locked fields, so the lock is opened for them and closed
  // again on both ways out, also when a copy throws.
  SetReadOnly(false);
  try {
    Clear();
    ContentInfo.Assign(contentInfo);
    ContentEncryptionAlgorithm.Assign(algorithm);
  } catch (...) {
    SetReadOnly(true);
    throw;
  }
  SetReadOnly(true);
}

void TQsCMSEnvelopedData::Init(const TQsCMSContentInfo* contentInfo, TQsSymmetricAlgorithm algorithm) {
  TQsASN1AlgorithmIdentifier identifier;
  identifier.SetAlgorithmText(OIdOfCipher(algorithm));
  Init(contentInfo, &identifier);
}

void TQsCMSEnvelopedData::Init(const TBytes& data, TQsSymmetricAlgorithm algorithm) {
  TQsCMSContentInfo content;
  content.SetData(data);
  Init(&content, algorithm);
}

void TQsCMSEnvelopedData::Init(TStream* stream, TQsSymmetricAlgorithm algorithm) {
  if (stream == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  TQsCMSContentInfo content;
  // When the content is held as a stream window, Encode reads it from that stream, so the stream
  // has to live until Encode has returned.
  content.SetDataStream(stream);
  Init(&content, algorithm);
}

bool TQsCMSEnvelopedData::ParametersIV(TBytes& iv) const {
  const TBytes& p = ContentEncryptionAlgorithm.GetParameters();
  // Accepts an OCTET STRING with a one-octet length: 04 08 followed by 8 octets gives an 8-octet
  // IV. A length that runs past the parameters is refused, and the size check in front keeps
  // p.size() - 2 from wrapping below zero.
  if (p.size() < 3 || p[0] != 0x04 || p[1] > p.size() - 2) return false;
  iv.assign(p.begin() + 2, p.begin() + 2 + p[1]);
  return true;
}

void TQsCMSEnvelopedData::MakeKey() {
  // All recipients must be given the same content key, so the first call makes it and later calls
  // return here.
  if (!ContentKey.empty()) return;
  const TQsSymmetricAlgorithm algorithm = CipherOfOId(ContentEncryptionAlgorithm.GetAlgorithm().GetValue());
  // "Internal Error" without a random source.
  TBytes key = RandomBytes(static_cast<std::size_t>(CipherFactory::GetKeySize(algorithm)));
  TBytes iv;
  // An IV that came with the algorithm is kept. Otherwise a random one is made and written into
  // the parameters, since the recipient needs it to decrypt.
  if (!ParametersIV(iv)) {
    iv = RandomBytes(static_cast<std::size_t>(CipherFactory::GetBlockSize(algorithm)));
    // The IV as an OCTET STRING (block sizes are below 128 octets).
    TBytes params(2 + iv.size());
    params[0] = 0x04;
    params[1] = static_cast<Byte>(iv.size());
    std::copy(iv.begin(), iv.end(), params.begin() + 2);
    ContentEncryptionAlgorithm.SetReadOnly(false);
    ContentEncryptionAlgorithm.SetParameters(params);
    ContentEncryptionAlgorithm.SetReadOnly(true);
  }
  // Stored last, so that a failure above leaves ContentKey empty and the next call starts afresh.
  ContentKey = std::move(key);
  IV = std::move(iv);
}

void TQsCMSEnvelopedData::Encrypt(const TQsCMSRecipient* recipient) {
  if (recipient == nullptr || recipient->Certificate == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  TQsCertificate* certificate = recipient->Certificate;
  TQsKey& key = certificate->GetKey();
  const bool ec = key.GetAlgorithm() == aaEC;
  // The limit does not apply to EC keys, which reach the same strength with far fewer bits.
  if (!ec && key.GetBitCount() < 1024) QsUtils::RaiseError(seSmallCertificateKeyLength);
  MakeKey();
  const TQsSymmetricAlgorithm algorithm = CipherOfOId(ContentEncryptionAlgorithm.GetAlgorithm().GetValue());

  if (ec) {
    for (int i = 0; i < RecipientInfos.GetCount(); ++i) {
      auto* kari = dynamic_cast<TQsCMSKeyAgreeRecipientInfo*>(RecipientInfos.GetRecipientInfo(i));
      // A recipient who already has a wrapped key is left alone, so a repeated call adds no second
      // entry.
      if (kari != nullptr && !kari->GetEncryptedKey().empty() && kari->GetRecipientIdentifier().Matches(certificate))
        return;
    }
    auto info = std::make_unique<TQsCMSKeyAgreeRecipientInfo>();
    // The key is wrapped before the entry joins the list, so a failure here leaves RecipientInfos
    // unchanged.
    info->EncryptKey(ContentKey, *recipient, algorithm);
    RecipientInfos.Add(std::move(info));
    return;
  }

  TQsCMSKeyTransRecipientInfo* found = nullptr;
  for (int i = 0; i < RecipientInfos.GetCount() && found == nullptr; ++i) {
    auto* ktri = dynamic_cast<TQsCMSKeyTransRecipientInfo*>(RecipientInfos.GetRecipientInfo(i));
    // The identifier type must agree as well as the certificate, so one certificate can have a
    // separate entry for each type.
    if (ktri != nullptr && ktri->GetRecipientIdentifier().GetIdentifierType() == recipient->IdentifierType &&
        ktri->GetRecipientIdentifier().Matches(certificate))
      found = ktri;
  }
  // An entry without a wrapped key is filled in below instead of being doubled.
  if (found != nullptr && !found->GetEncryptedKey().empty()) return;
  if (found == nullptr) {
    auto info = std::make_unique<TQsCMSKeyTransRecipientInfo>();
    info->Init(recipient);
    // The pointer has to be taken before the move empties info; from then on the list owns the
    // entry.
    found = info.get();
    RecipientInfos.Add(std::move(info));
  }
  found->EncryptKey(ContentKey, *certificate);
}

void TQsCMSEnvelopedData::EncryptForKEK(const TBytes& keyIdentifier, const TBytes& kek) {
  MakeKey();
  // No earlier entry is looked for: each call adds one, even for the same key identifier.
  auto info = std::make_unique<TQsCMSKEKRecipientInfo>();
  info->EncryptKey(ContentKey, keyIdentifier, kek);
  RecipientInfos.Add(std::move(info));
}

void TQsCMSEnvelopedData::EncryptForPassword(const std::string& password, int iterations) {
  MakeKey();
  auto info = std::make_unique<TQsCMSPasswordRecipientInfo>();
  info->EncryptKey(ContentKey, password,
                   CipherOfOId(ContentEncryptionAlgorithm.GetAlgorithm().GetValue()), iterations);
  RecipientInfos.Add(std::move(info));
}

// ---- encoding ----------------------------------------------------------

void TQsCMSEnvelopedData::Encode(TStream* stream) {
  if (stream == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  if (ContentKey.empty()) QsUtils::RaiseError(seDataNotEncrypted);
  const TQsSymmetricAlgorithm algorithm = CipherOfOId(ContentEncryptionAlgorithm.GetAlgorithm().GetValue());
  const std::int64_t block = CipherFactory::GetBlockSize(algorithm);
  const TQsStreamInfo& window = ContentInfo.GetStreamInfo();
  const bool streamed = window.Stream != nullptr;
  const std::int64_t plainLength =
      streamed ? window.Count : static_cast<std::int64_t>(ContentInfo.GetContentBytes().size());
  // Padding adds at least one octet, so the length goes up to the next whole block. With 16-octet
  // blocks, 0 octets become 16, 16 become 32 and 20 also become 32.
  const std::int64_t encryptedLength = block * (plainLength / block + 1);

  TQsASN1Compiler compiler;
  if (!compiler.Parse(asn1_ENVELOPED_DATA_DESC) || compiler.GetRoot() == nullptr)
    QsUtils::RaiseError(seWrongDataFormat);
  compiler.GetLexem("ContentType")->SetAsOId(QsCMSOId::EnvelopedData);
  TQsLexemInfo* content = compiler.GetLexem("Content");
  if (Certificates.GetCount() > 0) {
    TQsLexemInfo* list = content->GetLexem("OriginatorInfo")->InternalGetLexem("Certificates");
    list->SetCount(Certificates.GetCount());
    for (int i = 0; i < Certificates.GetCount(); ++i)
      list->GetItem(i)->InternalGetLexem("CertificateDesc")->SetEncodedData(Certificates.GetCertificate(i)->GetRawData());
  }
  int version = 0;
  TQsLexemInfo* infos = content->InternalGetLexem("RecipientInfos");
  infos->SetCount(RecipientInfos.GetCount());
  for (int i = 0; i < RecipientInfos.GetCount(); ++i) {
    const TQsCMSRecipientInfo* info = RecipientInfos.GetRecipientInfo(i);
    TBytes encoded;
    info->Encode(encoded);
    infos->GetItem(i)->InternalGetLexem("RecipientInfo")->SetEncodedData(encoded);
    // A password or unknown entry forces version 3, whatever came before. Failing that, one entry
    // with a version other than 0 gives 2: entries of version 0 and 2 make 2, and a password entry
    // after them raises it to 3.
    if (info->GetRecipientInfoType() == ritPassword || info->GetRecipientInfoType() == ritUnknown) version = 3;
    else if (version == 0 && info->GetVersion() != 0) version = 2;
  }
  if (version == 0 && (Certificates.GetCount() > 0 || UnprotectedAttributes.GetCount() > 0)) version = 2;
  TQsLexemInfo* eci = content->InternalGetLexem("EncryptedContentInfo");
  eci->GetLexem("ContentType")->SetAsOId(ContentInfo.GetContentType().GetValue());
  ContentEncryptionAlgorithm.WriteTo(eci->GetLexem("ContentEncryptionAlgorithm"));
  TQsLexemInfo* encrypted = eci->GetLexem("EncryptedContent");
  // Only the length is handed over, not the data. The lengths of the enclosing fields depend on it
  // and stand in front of the content, so it has to be exact before anything is encrypted.
  encrypted->SetDataSize(encryptedLength);
  if (UnprotectedAttributes.GetCount() > 0)
    content->InternalGetLexem("UnprotectedAttributes")->SetEncodedData(UnprotectedAttributes.Encode());
  content->GetLexem("Version")->SetAsInteger(version);

  const TBytes der = compiler.Build();
  // The place in der where the encrypted octets belong: what lies before k is written first, and
  // what lies after it follows the content.
  const std::int64_t k = encrypted->GetOffset();
  if (k < 0 || k > static_cast<std::int64_t>(der.size())) QsUtils::RaiseError(seInternalError);

  PrepareWriter();
  WritePrologue(stream);
  int leftOver = 0;
  WriteChunk(der, 0, k, stream, false, leftOver);

  // The encrypted content, carrying the writer's left-over octets to the
  // front of each next piece.
  TBytes buffer(static_cast<std::size_t>(EncryptChunk + MaxLeftOver + block));
  // Plain content passes through this buffer, hence the guard. Its size leaves room for the
  // carried octets in front of a full piece and for a padding block behind it.
  QsCryptoBytes::TWipeGuard wipeBuffer{&buffer};
  if (leftOver > MaxLeftOver) QsUtils::RaiseError(seInvalidInputArgs);
  // The octets of the header that did not fill a Base64 line are the last ones before k; they
  // become the start of the first piece.
  std::memcpy(buffer.data(), der.data() + k - leftOver, static_cast<std::size_t>(leftOver));
  auto cipher = CipherFactory::CreateCipher(algorithm, ContentKey, IV);
  if (streamed) window.Stream->SetPosition(window.Position);
  const TBytes& memory = ContentInfo.GetContentBytes();
  std::int64_t done = 0;
  for (;;) {
    const std::int64_t take = std::min<std::int64_t>(EncryptChunk, plainLength - done);
    // Strictly less, so that a last pass always remains to add the padding. For exactly 64,512
    // octets the first pass takes them all, and a second one with take 0 writes a block of padding
    // alone.
    const bool last = plainLength - done < EncryptChunk;
    // New data go behind the carried octets. Those are finished output, so encryption starts here
    // and not at the front of buffer.
    Byte* at = buffer.data() + leftOver;
    if (take > 0) {
      if (streamed) window.Stream->ReadBuffer(at, take);
      else std::memcpy(at, memory.data() + done, static_cast<std::size_t>(take));
    }
    std::int64_t produced = take;
    if (last) {
      // Each padding octet holds the padding length: with 16-octet blocks a take of 20 gives 12
      // octets of value 12, and a take of 0 gives 16 of value 16.
      const Byte pad = static_cast<Byte>(block - take % block);
      std::memset(at + take, pad, pad);
      produced += pad;
    }
    // One cipher object serves all the pieces, because CBC chains each block to the one before it,
    // across pieces too.
    cipher->Encrypt(at, at, static_cast<std::size_t>(produced));
    int rest = 0;
    WriteChunk(buffer, 0, leftOver + produced, stream, false, rest);
    if (rest > MaxLeftOver) QsUtils::RaiseError(seInvalidInputArgs);
    // Source and target can overlap when the piece was short, which memcpy does not allow.
    std::memmove(buffer.data(), buffer.data() + leftOver + produced - rest, static_cast<std::size_t>(rest));
    leftOver = rest;
    done += take;
    if (last) break;
  }
  TBytes tail(buffer.begin(), buffer.begin() + leftOver);
  // The rest of der follows the content. Only this last call sets final, so the Base64 text is
  // padded once, at its very end.
  tail.insert(tail.end(), der.begin() + k, der.end());
  int none = 0;
  WriteChunk(tail, 0, static_cast<std::int64_t>(tail.size()), stream, true, none);
  WriteEpilogue(stream);
  // The key serves a single message and is wiped once the last octet has been handed to the
  // stream.
  WipeKey();
}

TBytes TQsCMSEnvelopedData::Encode() {
  TMemoryStream stream;
  Encode(&stream);
  TBytes out(static_cast<std::size_t>(stream.GetSize()));
  stream.SetPosition(0);
  if (!out.empty()) stream.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
  return out;
}

// ---- decoding ----------------------------------------------------------

void TQsCMSEnvelopedData::Decode(const TBytes& data) {
  if (data.empty()) QsUtils::RaiseError(seInvalidInputArgs);
  TQsASN1Compiler compiler;
  if (!compiler.ParseBytes(asn1_ENVELOPED_DATA_DESC, data)) {
    // A readable message of another type gets its own error. Anything else is converted by
    // ToTemplateForm and parsed once more before it is called malformed.
    const std::string type = QsCMSRecipientInfoForm::ContentTypeOf(data);
    if (!type.empty() && type != QsCMSOId::EnvelopedData) QsUtils::RaiseError(seNotEnvelopedData);
    TBytes retagged;
    if (!QsCMSRecipientInfoForm::ToTemplateForm(data, retagged) ||
        !compiler.ParseBytes(asn1_ENVELOPED_DATA_DESC, retagged))
      QsUtils::RaiseError(seWrongDataFormat);
  }
  ReadFrom(compiler, nullptr);
}

void TQsCMSEnvelopedData::Decode(TStream* stream) {
  if (stream == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  const std::int64_t start = stream->GetPosition();
  TQsASN1Compiler compiler;
  if (compiler.ParseStream(asn1_ENVELOPED_DATA_DESC, *stream)) {
    // ContentInfo may now hold a window onto stream in place of the content, so the stream must
    // stay open and unchanged until decryption is done.
    ReadFrom(compiler, stream);
    return;
  }
  // The direct parse failed, so the rest of the stream is loaded into memory, where Decode can try
  // the converted form. The size counts from the starting position, not from where the parser
  // stopped.
  const std::int64_t size = stream->GetSize() - start;
  if (size <= 0) QsUtils::RaiseError(seWrongDataFormat);
  TBytes data(static_cast<std::size_t>(size));
  stream->SetPosition(start);
  stream->ReadBuffer(data.data(), size);
  stream->SetPosition(start);
  Decode(data);
}

void TQsCMSEnvelopedData::ReadFrom(TQsASN1Compiler& compiler, TStream* stream) {
  SetReadOnly(false);
  try {
    WipeKey();
    RemoveTempCertificates();
    ContentEncryptionAlgorithm.Clear();
    ContentInfo.Clear();
    RecipientInfos.Clear();
    UnprotectedAttributes.Clear();

    if (compiler.GetLexem("ContentType")->GetAsOId() != QsCMSOId::EnvelopedData)
      QsUtils::RaiseError(seNotEnvelopedData);
    TQsLexemInfo* content = compiler.GetLexem("Content");
    TQsLexemInfo* originator = content->InternalGetLexem("OriginatorInfo");
    if (!originator->GetIsNull()) {
      TQsLexemInfo* list = originator->InternalGetLexem("Certificates");
      const int count = list->GetIsNull() ? 0 : list->GetCount();
      for (int i = 0; i < count; ++i) {
        TQsLexemInfo* alt = list->GetItem(i)->GetLexem("CertificateDesc");
        // Of the certificate forms only the plain Certificate is accepted; another one fails the
        // whole decode.
        if (!SameTextAscii(alt->Name, "Certificate")) QsUtils::RaiseError(seUnknownCertFormat);
        auto certificate = std::make_unique<TQsCertificate>();
        certificate->SetRawData(alt->GetEncodedData());
        Certificates.Add(std::move(certificate));
      }
    }
    TQsLexemInfo* infos = content->InternalGetLexem("RecipientInfos");
    const int infoCount = infos->GetIsNull() ? 0 : infos->GetCount();
    for (int i = 0; i < infoCount; ++i) {
      TQsLexemInfo* element = infos->GetItem(i);
      TQsLexemInfo* choice = element->InternalGetLexem("RecipientInfo");
      TQsLexemInfo* alt = choice->GetChosenLexem();
      // Getting the choice itself back is treated as no alternative chosen.
      if (alt == choice) QsUtils::RaiseError(seInvalidRecipientInfo);
      std::unique_ptr<TQsCMSRecipientInfo> info = TQsCMSRecipientInfo::CreateForTag(alt->Name);
      TQsCMSRecipientInfo* added = info.get();
      // The list takes the entry first and added is used to fill it. Decode gets the whole list
      // item, not just the chosen alternative.
      RecipientInfos.Add(std::move(info));
      added->Decode(element);
    }
    TQsLexemInfo* eci = content->InternalGetLexem("EncryptedContentInfo");
    ContentEncryptionAlgorithm.Decode(eci->GetLexem("ContentEncryptionAlgorithm"));
    ContentInfo.SetContentType(eci->GetLexem("ContentType")->GetAsOId());
    TQsLexemInfo* encrypted = eci->GetLexem("EncryptedContent");
    if (!encrypted->GetIsNull()) {
      // A primitive value lies in the stream as one run of octets, so its position and length are
      // enough. A constructed one is split into segments with headers between them and has to be
      // gathered in memory.
      if (stream != nullptr && !encrypted->GetIsConstructed()) {
        TStream* source = nullptr;
        std::int64_t position = 0, length = 0;
        encrypted->GetDataInfo(source, position, length);
        ContentInfo.SetStreamWindow(stream, position, length);
      } else {
        TQsOId type(ContentInfo.GetContentType().GetValue());
        ContentInfo.SetContent(&type, encrypted->GetContent());
      }
    }
    TQsLexemInfo* attributes = content->InternalGetLexem("UnprotectedAttributes");
    if (!attributes->GetIsNull()) UnprotectedAttributes.ReadLexem(attributes);
  } catch (...) {
    // The lock is closed again, but fields read before the failure keep their new values.
    SetReadOnly(true);
    throw;
  }
  SetReadOnly(true);
}

// ---- decrypting --------------------------------------------------------

TQsCMSRecipientInfo* TQsCMSEnvelopedData::FindRecipientInfo(TQsCertificate* certificate) const {
  if (certificate == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  // Returns the first match in list order; entries for passwords or key-encryption keys are passed
  // over. The list keeps ownership of the result.
  for (int i = 0; i < RecipientInfos.GetCount(); ++i) {
    TQsCMSRecipientInfo* info = RecipientInfos.GetRecipientInfo(i);
    if (auto* ktri = dynamic_cast<TQsCMSKeyTransRecipientInfo*>(info)) {
      if (ktri->GetRecipientIdentifier().Matches(certificate)) return info;
    } else if (auto* kari = dynamic_cast<TQsCMSKeyAgreeRecipientInfo*>(info)) {
      if (!kari->GetEncryptedKey().empty() && kari->GetRecipientIdentifier().Matches(certificate)) return info;
    }
  }
  QsUtils::RaiseError(seRecipientInfoNotFound);
}

TBytes TQsCMSEnvelopedData::KeyForCertificate(TQsCertificate* certificate) {
  TQsCMSRecipientInfo* info = FindRecipientInfo(certificate);
  if (auto* kari = dynamic_cast<TQsCMSKeyAgreeRecipientInfo*>(info)) return kari->DecryptKey(*certificate);
  const TQsSymmetricAlgorithm algorithm = CipherOfOId(ContentEncryptionAlgorithm.GetAlgorithm().GetValue());
  // The cast holds because FindRecipientInfo returns only the two entry types it tests for, and
  // the other one was dealt with above.
  return static_cast<TQsCMSKeyTransRecipientInfo*>(info)->DecryptKey(*certificate,
                                                                     CipherFactory::GetKeySize(algorithm));
}

TBytes TQsCMSEnvelopedData::KeyForKEK(const TBytes& keyIdentifier, const TBytes& kek) {
  for (int i = 0; i < RecipientInfos.GetCount(); ++i) {
    auto* kekri = dynamic_cast<TQsCMSKEKRecipientInfo*>(RecipientInfos.GetRecipientInfo(i));
    // An empty identifier takes the first KEK entry. Only one entry is tried: if its key cannot be
    // unwrapped, the error goes straight to the caller.
    if (kekri != nullptr && (keyIdentifier.empty() || kekri->KeyIdentifier == keyIdentifier))
      return kekri->DecryptKey(kek);
  }
  QsUtils::RaiseError(seRecipientInfoNotFound);
}

TBytes TQsCMSEnvelopedData::KeyForPassword(const std::string& password) {
  bool seen = false;
  for (int i = 0; i < RecipientInfos.GetCount(); ++i) {
    auto* pwri = dynamic_cast<TQsCMSPasswordRecipientInfo*>(RecipientInfos.GetRecipientInfo(i));
    if (pwri == nullptr) continue;
    seen = true;
    try {
      return pwri->DecryptKey(password, KDFLimits);
    } catch (const EQsError& e) {
      // Corrupt data may just mean that the password belongs to another entry, so the next one is
      // tried; any other error stops the search. If two entries exist and only the second opens,
      // its key is returned.
      if (e.ErrorCode != seIPCorruptData) throw;
    }
  }
  if (!seen) QsUtils::RaiseError(seRecipientInfoNotFound);
  RaiseCorrupt();
}

std::unique_ptr<TSymmetricAlgorithm> TQsCMSEnvelopedData::ContentCipher(TBytes& cek) const {
  // This method uses up the caller's key. The guard stands first so that it also covers the errors
  // raised below.
  QsCryptoBytes::TWipeGuard wipeKey{&cek};
  const TQsSymmetricAlgorithm algorithm = CipherOfOId(ContentEncryptionAlgorithm.GetAlgorithm().GetValue());
  if (static_cast<int>(cek.size()) != CipherFactory::GetKeySize(algorithm)) RaiseCorrupt();
  TBytes iv;
  if (!ParametersIV(iv)) iv.assign(static_cast<std::size_t>(CipherFactory::GetBlockSize(algorithm)), 0);
  return CipherFactory::CreateCipher(algorithm, cek, iv);
}

TBytes TQsCMSEnvelopedData::DecryptContent(TBytes& cek) {
  std::unique_ptr<TSymmetricAlgorithm> cipher = ContentCipher(cek);
  const std::size_t block = static_cast<std::size_t>(cipher->BlockSize);
  TBytes data = ContentInfo.GetContent();
  // CBC output with padding is never empty and always a whole number of blocks, so other lengths
  // are refused before decrypting.
  if (data.empty() || data.size() % block != 0) RaiseCorrupt();
  cipher->Decrypt(data.data(), data.data(), data.size());
  std::size_t pad = 0;
  if (!QsPadding::PKCS7CheckMask(data.data(), data.size(), block, pad)) {
    Wipe(data);
    RaiseCorrupt();
  }
  // Shrinking a vector leaves the old octets in its memory, so the padding is zeroed first. Of 32
  // octets with a padding of 12, 20 are returned.
  QsCryptoBytes::SecureZero(data.data() + data.size() - pad, pad);
  data.resize(data.size() - pad);
  return data;
}

void TQsCMSEnvelopedData::DecryptContent(TBytes& cek, TStream* outStream) {
  if (outStream == nullptr) {
    // ContentCipher, which normally wipes the key, is not reached on this path.
    Wipe(cek);
    QsUtils::RaiseError(seInvalidInputArgs);
  }
  std::unique_ptr<TSymmetricAlgorithm> cipher = ContentCipher(cek);
  const std::int64_t block = cipher->BlockSize;
  const TQsStreamInfo& window = ContentInfo.GetStreamInfo();
  std::int64_t outPosition = outStream->GetPosition();
  if (window.Stream == nullptr) {
    TBytes data = ContentInfo.GetContentBytes();
    QsCryptoBytes::TWipeGuard wipeData{&data};
    if (data.empty() || data.size() % static_cast<std::size_t>(block) != 0) RaiseCorrupt();
    cipher->Decrypt(data.data(), data.data(), data.size());
    std::size_t pad = 0;
    if (!QsPadding::PKCS7CheckMask(data.data(), data.size(), static_cast<std::size_t>(block), pad)) RaiseCorrupt();
    // With the content in memory the padding has been checked by now, so nothing is written for a
    // bad message.
    outStream->WriteBuffer(data.data(), static_cast<std::int64_t>(data.size() - pad));
    // Cuts off older data that reached further than the new content.
    outStream->SetSize(outStream->GetPosition());
    return;
  }
  if (window.Count <= 0 || window.Count % block != 0) RaiseCorrupt();
  TBytes buffer(static_cast<std::size_t>(DecryptChunk));
  QsCryptoBytes::TWipeGuard wipeBuffer{&buffer};
  std::int64_t inPosition = window.Position;
  std::int64_t remaining = window.Count;
  while (remaining > 0) {
    const std::int64_t take = std::min(DecryptChunk, remaining);
    // Both positions are set again on every pass, so input and output may be one stream, as long
    // as writing stays behind reading.
    window.Stream->SetPosition(inPosition);
    window.Stream->ReadBuffer(buffer.data(), take);
    inPosition += take;
    remaining -= take;
    cipher->Decrypt(buffer.data(), buffer.data(), static_cast<std::size_t>(take));
    std::int64_t keep = take;
    // Only the last piece carries padding. A window of 65,552 octets is read as 65,536 and 16;
    // with a padding of 5 the last piece keeps 11. If the check fails here, the earlier pieces are
    // already in outStream, so the caller has to discard them.
    if (remaining == 0) {
      std::size_t pad = 0;
      if (!QsPadding::PKCS7CheckMask(buffer.data(), static_cast<std::size_t>(take), static_cast<std::size_t>(block),
                                     pad))
        RaiseCorrupt();
      keep -= static_cast<std::int64_t>(pad);
    }
    outStream->SetPosition(outPosition);
    if (keep > 0) outStream->WriteBuffer(buffer.data(), keep);
    outPosition += keep;
  }
  outStream->SetPosition(outPosition);
  outStream->SetSize(outPosition);
}

TBytes TQsCMSEnvelopedData::Decrypt(TQsCertificate* certificate) {
  TBytes cek = KeyForCertificate(certificate);
  return DecryptContent(cek);
}

void TQsCMSEnvelopedData::Decrypt(TQsCertificate* certificate, TStream* outStream) {
  // Refused before the private key is used at all.
  if (outStream == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes cek = KeyForCertificate(certificate);
  DecryptContent(cek, outStream);
}

TBytes TQsCMSEnvelopedData::DecryptWithKEK(const TBytes& keyIdentifier, const TBytes& kek) {
  TBytes cek = KeyForKEK(keyIdentifier, kek);
  return DecryptContent(cek);
}

void TQsCMSEnvelopedData::DecryptWithKEK(const TBytes& keyIdentifier, const TBytes& kek, TStream* outStream) {
  if (outStream == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes cek = KeyForKEK(keyIdentifier, kek);
  DecryptContent(cek, outStream);
}

TBytes TQsCMSEnvelopedData::DecryptWithPassword(const std::string& password) {
  // A missing recipient is reported only if the message has no password entry; if entries exist
  // but none opens, the error is corrupt data.
  TBytes cek = KeyForPassword(password);
  return DecryptContent(cek);
}

void TQsCMSEnvelopedData::DecryptWithPassword(const std::string& password, TStream* outStream) {
  if (outStream == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes cek = KeyForPassword(password);
  // The key is passed by reference and wiped inside, so cek must not be used after this call.
  DecryptContent(cek, outStream);
}
