// CMS recipient infos: the encoded form of each variant (implicit tags,
// versions), clones, the kekri date, the tag check of Decode and the
// conversion between the two taggings.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "CMSPeer.h"
#include "base/QsConsts.h"
#include "keys/ASN1TestUtil.h"
#include "x509/QsCMSEnvelopedData.h"

using ASN1TestUtil::ErrorOf;

namespace {

TBytes EncodeOf(const TQsCMSRecipientInfo& info) {
  TBytes out;
  info.Encode(out);
  return out;
}

// An envelope around "abc" for the given recipients, encoded and decoded.
std::unique_ptr<TQsCMSEnvelopedData> RoundTrip(const std::function<void(TQsCMSEnvelopedData&)>& add) {
  // The sending envelope is gone when this returns, so whatever a test reads from the result came
  // through the encoded bytes. Recipients are added after Init and before Encode.
  TQsCMSEnvelopedData envelope;
  envelope.Init(TBytes{'a', 'b', 'c'}, saAES128_cbc);
  add(envelope);
  auto reader = std::make_unique<TQsCMSEnvelopedData>();
  reader->Decode(envelope.Encode());
  return reader;
}

}  // namespace

TEST(CMSRecipients, EncodedFormsAndVersions) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  auto rsa = peer.Certificate("rsa");
  auto ec = peer.Certificate("ec");
  auto reader = RoundTrip([&](TQsCMSEnvelopedData& e) {
    // These five calls fix the order of the rows in expected. The RSA certificate serves twice, by
    // issuer and serial and by key identifier; the EC certificate leads to key agreement.
    TQsCMSRecipient serial(rsa.get()), keyId(sitSubjectKeyIdentifier, rsa.get()), agree(ec.get());
    e.Encrypt(&serial);
    e.Encrypt(&keyId);
    e.Encrypt(&agree);
    e.EncryptForKEK(TBytes{1, 2}, TBytes(16, 7));
    e.EncryptForPassword("pw", 10);
  });
  const TQsCMSRecipientInfos& infos = reader->GetRecipientInfos();
  ASSERT_EQ(infos.GetCount(), 5);
  // 0x30 is a plain SEQUENCE, as key transport carries no context tag; 0xA1 to 0xA3 are the
  // constructed tags [1] to [3]. Key transport has version 0 by issuer and serial, 2 by key
  // identifier.
  struct {
    TQsCMSRecipientInfoType Type;
    Byte Tag;
    int Version;
  } const expected[] = {
      {ritKeyTransport, 0x30, 0}, {ritKeyTransport, 0x30, 2}, {ritKeyAgreement, 0xA1, 3},
      {ritKEK, 0xA2, 4},          {ritPassword, 0xA3, 0},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const TQsCMSRecipientInfo& info = *infos.GetRecipientInfo(i);
    EXPECT_EQ(info.GetRecipientInfoType(), expected[i].Type);
    EXPECT_EQ(info.GetVersion(), expected[i].Version);
    const TBytes der = EncodeOf(info);
    ASSERT_GE(der.size(), 5u);
    EXPECT_EQ(der[0], expected[i].Tag);
    // Implicit tags: the fields (the version INTEGER first) follow the tag
    // directly, without an inner SEQUENCE.
    const std::size_t at = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
    // The offset skips tag and length. A length byte below 0x80 is the length itself, so the
    // fields begin at 2; 0x82 announces two more length bytes, so they begin at 4.
    EXPECT_EQ(der[at], 0x02);
    // The two taggings convert into each other and back.
    const TBytes templateForm = QsCMSRecipientInfoForm::Convert(der, false);
    // The added SEQUENCE header lengthens the element. Reusing the offset needs an outer length
    // field that takes as many bytes in both forms.
    if (expected[i].Tag != 0x30) {
      EXPECT_NE(templateForm, der);
      EXPECT_EQ(templateForm[at], 0x30);
    }
    EXPECT_EQ(QsCMSRecipientInfoForm::Convert(templateForm, true), der);
    // A clone is of the same class and encodes the same.
    std::unique_ptr<TQsPersistent> clone = info.Clone();
    auto* copy = dynamic_cast<TQsCMSRecipientInfo*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // Clone returns the base class; typeid of the two references compares the dynamic classes,
    // which the cast alone would not pin down.
    EXPECT_EQ(typeid(*copy), typeid(info));
    EXPECT_EQ(EncodeOf(*copy), der);
  }
  auto* kari = dynamic_cast<const TQsCMSKeyAgreeRecipientInfo*>(infos.GetRecipientInfo(2));
  ASSERT_NE(kari, nullptr);
  EXPECT_EQ(kari->GetOriginator().OriginatorType, oitPublicKeyInfo);
  EXPECT_FALSE(kari->GetUkmPresent());
  // Decrypting with the EC key and the password shows that the decoded fields are usable, not just
  // well formed.
  EXPECT_EQ(reader->Decrypt(ec.get()), (TBytes{'a', 'b', 'c'}));
  EXPECT_EQ(reader->DecryptWithPassword("pw"), (TBytes{'a', 'b', 'c'}));
}

TEST(CMSRecipients, KEKDateAndTagCheck) {
  TQsCMSKEKRecipientInfo kekri;
  kekri.EncryptKey(TBytes(16, 1), TBytes{9}, TBytes(32, 2));
  const TBytes withoutDate = EncodeOf(kekri);
  kekri.Date = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
  const TBytes withDate = EncodeOf(kekri);
  EXPECT_GT(withDate.size(), withoutDate.size());

  // Decode reads the date back; the element of another variant is refused.
  TQsCMSEnvelopedData envelope;
  envelope.Init(TBytes{1}, saAES256_cbc);
  envelope.EncryptForKEK(TBytes{9}, TBytes(32, 2));
  // Assign puts the dated info in place of the one EncryptForKEK made, so the date travels through
  // a whole message. That message is decoded here but not decrypted.
  envelope.GetRecipientInfos().GetRecipientInfo(0)->Assign(&kekri);
  const TBytes der = envelope.Encode();
  TQsCMSEnvelopedData reader;
  reader.Decode(der);
  auto* back = dynamic_cast<TQsCMSKEKRecipientInfo*>(reader.GetRecipientInfos().GetRecipientInfo(0));
  ASSERT_NE(back, nullptr);
  EXPECT_DOUBLE_EQ(back->Date, kekri.Date);
  EXPECT_EQ(back->KeyIdentifier, TBytes{9});

  TBytes retagged;
  // The ASN.1 description is parsed against the template tagging, so the encoded envelope is
  // converted before ParseBytes.
  ASSERT_TRUE(QsCMSRecipientInfoForm::ToTemplateForm(der, retagged));
  TQsASN1Compiler compiler;
  ASSERT_TRUE(compiler.ParseBytes(asn1_ENVELOPED_DATA_DESC, retagged));
  TQsLexemInfo* element = compiler.GetLexem("RecipientInfos")->GetItem(0);
  TQsCMSKeyTransRecipientInfo ktri;
  // The element is a KEK info. Two other variants must refuse it, while a fresh KEK info accepts
  // the same element below.
  EXPECT_EQ(ErrorOf([&] { ktri.Decode(element); }), seInvalidRecipientInfo);
  TQsCMSPasswordRecipientInfo pwri;
  EXPECT_EQ(ErrorOf([&] { pwri.Decode(element); }), seInvalidRecipientInfo);
  TQsCMSKEKRecipientInfo same;
  EXPECT_NO_THROW(same.Decode(element));

  // Mixed case shows that the tag name is matched without regard to case; a name outside the
  // supported variants is an error, not a null result.
  EXPECT_NE(TQsCMSRecipientInfo::CreateForTag("KeKrI"), nullptr);
  EXPECT_EQ(ErrorOf([&] { TQsCMSRecipientInfo::CreateForTag("ori"); }), seInvalidRecipientInfo);
  TQsCMSRecipient none;
  EXPECT_EQ(ErrorOf([&] { none.Init(nullptr); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { ktri.Init(nullptr); }), seInvalidInputArgs);
}
