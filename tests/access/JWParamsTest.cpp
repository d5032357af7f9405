// Tests of parameters: scalar and array values, null handling, element
// range checks, blob objects and their reference counts, encryption of
// given values and blobs, the parameter list and the marker records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestProvider.h"
#include "access/JWParams.h"
#include "memdata/Blob.h"
#include "memdata/SharedObject.h"

namespace {

TEST(JWParams, NewParameterIsAScalarNullBoundOfTypeZero) {
  TParamDesc p;
  EXPECT_EQ(p.GetDataType(), dtUnknown);
  EXPECT_TRUE(p.GetNull());
  EXPECT_TRUE(p.GetIsBound());
  EXPECT_EQ(p.GetArraySize(), 1);
  EXPECT_EQ(p.GetParamType(), pdUnknown);
  // The initial value is Empty, not Null, yet GetNull() is true. The null state and the kind of
  // value are separate things.
  EXPECT_TRUE(p.GetValue().IsEmpty());
  EXPECT_FALSE(p.GetOptionFlagA());
  EXPECT_EQ(p.GetDefaultSize(), 0);
}

TEST(JWParams, ScalarValuesAndNull) {
  TParamDesc p;
  p.SetDataType(dtInt32);
  p.SetValue(Variant(std::int32_t(7)));
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(p.GetValue().AsInteger(), 7);
  // For a scalar, element 0 is the parameter's own value.
  EXPECT_EQ(p.GetItemPtr(0)->AsInteger(), 7);
  p.SetValue(Variant::Null());
  EXPECT_TRUE(p.GetNull());
  p.SetNull(false);  // not null, but the value is empty rather than Null
  EXPECT_FALSE(p.GetNull());
  EXPECT_TRUE(p.GetValue().IsEmpty());
  p.SetNull(true);
  EXPECT_TRUE(p.GetValue().IsNull());
  // The item methods also work on a scalar through index 0, and storing a value clears the null
  // state.
  p.SetItemValue(0, Variant("x"));
  EXPECT_FALSE(p.GetItemNull(0));
  p.SetItemNull(0, false);  // only true has an effect
  EXPECT_FALSE(p.GetNull());
  p.SetItemNull(0, true);
  EXPECT_TRUE(p.GetNull());
}

TEST(JWParams, ElementIndexRange) {
  TParamDesc p;
  // Valid indexes run from 0 to GetArraySize() - 1, so a scalar accepts 0 only.
  EXPECT_NO_THROW(p.GetItemPtr(0));
  EXPECT_EQ(MessageOf<ERangeError>([&] { p.GetItemPtr(1); }), "Array index out of range");
  EXPECT_EQ(MessageOf<ERangeError>([&] { p.GetItemPtr(-1); }), "Array index out of range");
  p.SetArraySize(3);
  EXPECT_NO_THROW(p.GetItemPtr(2));
  EXPECT_THROW(p.SetItemValue(3, Variant(std::int32_t(1))), ERangeError);
  EXPECT_THROW(p.GetItemValue(3), ERangeError);
  // The index is checked even when the object is null.
  EXPECT_THROW(p.SetItemObject(3, nullptr), ERangeError);
}

TEST(JWParams, ArrayElements) {
  TParamDesc p;
  p.SetDataType(dtInt32);
  p.SetArraySize(3);
  p.SetItemValue(2, Variant(std::int32_t(5)));
  EXPECT_EQ(p.GetItemValue(2).AsInteger(), 5);
  // Elements that were never assigned count as null.
  EXPECT_TRUE(p.GetItemNull(0));
  EXPECT_FALSE(p.GetItemNull(2));
  p.SetItemNull(2, true);
  EXPECT_TRUE(p.GetItemNull(2));
  // For an array parameter, GetValue returns a variant array of all elements with bounds starting
  // at 0, so three elements have the high bound 2.
  Variant all = p.GetValue();
  ASSERT_TRUE(all.IsArray());
  EXPECT_EQ(VarArrayHighBound(all, 1), 2);
  // Changing the type keeps the size and empties the elements.
  p.SetItemValue(1, Variant(std::int32_t(9)));
  p.SetDataType(dtInt64);
  EXPECT_EQ(p.GetArraySize(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(p.GetItemValue(i).IsEmpty());
  // So does changing the size of an array parameter.
  p.SetItemValue(1, Variant(std::int32_t(9)));
  p.SetSize(10);
  EXPECT_TRUE(p.GetItemValue(1).IsEmpty());
  EXPECT_EQ(p.GetSize(), 10);
  // Clear also turns the array back into a scalar, so the size must be set again before elements
  // are used.
  p.Clear();
  EXPECT_EQ(p.GetArraySize(), 1);
}

TEST(JWParams, VariantArrayMakesAnArrayParameter) {
  TParamDesc p;
  // A variant array given to a scalar parameter resizes it to the number of elements, here 3, and
  // each element keeps its own null state.
  p.SetValue(VarArrayOf({Variant(std::int32_t(1)), Variant::Null(), Variant("c")}));
  EXPECT_EQ(p.GetArraySize(), 3);
  // The parameter as a whole is not null, even though element 1 is.
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(p.GetItemValue(0).AsInteger(), 1);
  EXPECT_TRUE(p.GetItemNull(1));
  EXPECT_EQ(p.GetItemValue(2).AsString(), "c");
  // A byte array is a value, not a row vector.
  TParamDesc b;
  // The type is set first, as for a parameter that is meant to hold bytes. The size stays 1
  // instead of becoming 3.
  b.SetDataType(dtVarBytes);
  b.SetValue(Variant::FromBytes(TBytes{1, 2, 3}));
  EXPECT_EQ(b.GetArraySize(), 1);
  EXPECT_TRUE(b.GetValue().IsByteArray());
}

TEST(JWParams, AssignCopiesTheDescriptionOnly) {
  TParamDesc source;
  source.SetName("A");
  source.SetDataType(dtString);
  source.SetSubDataType(2);
  source.SetParamType(pdInputOutput);
  source.SetSize(20);
  source.SetPrecision(5);
  source.SetScale(2);
  // The default is true, so false shows that the flag is really copied.
  source.SetIsBound(false);
  source.SetConvertEOL(true);
  source.SetFieldFlag(true);
  source.SetValue(Variant("v"));
  TParamDesc dest;
  dest.Assign(source);
  EXPECT_EQ(dest.GetName(), "A");
  EXPECT_EQ(dest.GetDataType(), dtString);
  EXPECT_EQ(dest.GetSubDataType(), 2);
  EXPECT_EQ(dest.GetParamType(), pdInputOutput);
  EXPECT_EQ(dest.GetSize(), 20);
  // The null state is copied but the value is not: dest reports not null while its value is Empty.
  // Code that uses Assign must still set a value.
  EXPECT_FALSE(dest.GetNull());
  EXPECT_FALSE(dest.GetIsBound());
  EXPECT_TRUE(dest.GetConvertEOL());
  EXPECT_TRUE(dest.GetFieldFlag());
  // Precision and scale are not part of the copy and keep their default of 0, though the source
  // had 5 and 2.
  EXPECT_EQ(dest.GetPrecision(), 0);
  EXPECT_EQ(dest.GetScale(), 0);
  EXPECT_TRUE(dest.GetValue().IsEmpty());
}

TEST(JWParams, ScalarBlobObject) {
  TParamDesc p;
  p.SetDataType(dtWideMemo);
  EXPECT_TRUE(p.IsObjectDataType());
  // The kind of blob follows the data type; dtWideMemo gives a Unicode one.
  p.CreateObject();
  auto* blob = dynamic_cast<TBlob*>(p.GetObject());
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(blob->IsUnicode());
  EXPECT_EQ(p.GetItemObject(0), blob);
  p.CreateObject();  // already there
  EXPECT_EQ(p.GetObject(), blob);
  blob->Write(0, 3, "abc");
  // Clear empties the blob but keeps the object, so the pointer is still usable in the next check.
  p.Clear();
  EXPECT_EQ(blob->GetSize(), 0);
  // Changing the type releases the blob; the value no longer refers to it.
  p.SetDataType(dtString);
  EXPECT_EQ(p.GetObject(), nullptr);
  TParamDesc notObject;
  notObject.SetDataType(dtInt32);
  // For a type that holds no object, CreateObject does nothing and raises no error.
  notObject.CreateObject();
  EXPECT_EQ(notObject.GetObject(), nullptr);
}

TEST(JWParams, ArrayBlobObjectsHoldOneReferenceEach) {
  // This owner keeps the blob alive and accounts for one reference in each count below.
  RefPtr<TBlob> givenOwner = MakeRef<TBlob>();
  TBlob* given = givenOwner.Get();
  {
    TParamDesc p;
    p.SetDataType(dtBlob);
    p.SetArraySize(3);
    // The element adds its own reference: owner plus element 0 makes 2.
    p.SetItemObject(0, given);
    EXPECT_EQ(given->GetRefCount(), 2);
    p.SetItemObject(0, given);  // the same object: no change
    EXPECT_EQ(given->GetRefCount(), 2);
    // Only elements without an object get a new blob, so element 0 keeps the given one.
    p.CreateObject();
    EXPECT_EQ(p.GetItemObject(0), given);
    ASSERT_NE(p.GetItemObject(1), nullptr);
    // The new blob belongs to its element alone.
    EXPECT_EQ(p.GetItemObject(1)->GetRefCount(), 1);
    // A new (empty) blob counts as null; content makes it non-null.
    EXPECT_TRUE(p.GetItemNull(1));
    static_cast<TBlob*>(p.GetItemObject(1))->Write(0, 2, "xy");
    EXPECT_FALSE(p.GetItemNull(1));
    p.SetItemNull(1, true);  // clears the blob
    EXPECT_EQ(static_cast<TBlob*>(p.GetItemObject(1))->GetSize(), 0);
    // Replaces the blob made by CreateObject with no object, which reads as null.
    p.SetItemObject(2, nullptr);
    EXPECT_TRUE(p.GetItemNull(2));
    p.SetItemObject(0, nullptr);
    EXPECT_EQ(given->GetRefCount(), 1);
    p.SetItemObject(0, given);
    // A value carrying an object stored into an element takes a reference.
    Variant ref;
    // The total of 3 checked below is the owner, element 0 and element 2, so the variant itself
    // adds nothing to the count.
    given->ToVariant(ref);
    p.SetItemValue(2, ref);
    EXPECT_EQ(given->GetRefCount(), 3);
  }
  // Leaving the block released elements 0 and 2, which takes the count from 3 back to 1. A higher
  // number would mean a leaked reference.
  EXPECT_EQ(given->GetRefCount(), 1);  // the parameter gave back its references
  givenOwner.Reset();
}

TEST(JWParams, ParamDescsFindByNameIgnoringCase) {
  TParamDescs list;
  // "A" and "a" are the same name to the lookup, so the first one added, index 0, is the one
  // found.
  for (const char* name : {"A", "b", "a"}) {
    auto p = std::make_unique<TParamDesc>();
    p->SetName(name);
    list.Add(std::move(p));
  }
  EXPECT_EQ(list.FindParamIndex("a"), 0);
  EXPECT_EQ(list.FindParam("B"), list.Items(1));
  // The Find methods report a missing name by nullptr or -1, while ParamByName throws. Use the
  // latter only where the name must exist.
  EXPECT_EQ(list.FindParam("c"), nullptr);
  EXPECT_EQ(list.FindParamIndex("c"), -1);
  EXPECT_THROW(list.ParamByName("c"), EAssertionFailed);
}

TEST(JWParams, ParamsInfoCopies) {
  TRNParamsInfo info;
  TRNParamInfo* item = info.Add();
  item->ParamName = "A";
  item->StartPosition = 3;
  item->EndPosition = 4;
  item->Old = true;
  item->ParamType = pdOutput;
  TRNParamsInfo copy;
  copy.Assign(info);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.GetItem(0)->ParamName, "A");
  EXPECT_EQ(copy.GetItem(0)->StartPosition, 3);
  EXPECT_TRUE(copy.GetItem(0)->Old);
  EXPECT_EQ(copy.GetItem(0)->ParamType, pdOutput);
  TRNParamInfo other;
  other.ParamName = "B";
  copy.SetItem(0, other);
  EXPECT_EQ(copy.GetItem(0)->ParamName, "B");
  // The copy has items of its own, so changing one list leaves the other as it was.
  EXPECT_NE(copy.GetItem(0), info.GetItem(0));
}

// An encryptor that prefixes "ENC:" and the kind, so tests see what it got.
class TTagEncryptor : public TJWEncryptor {
 public:
  // On entry length is the number of source bytes, and on return that of the result. Setting it to
  // 0 tells the caller to keep the plain value.
  void EncryptValue(Variant& result, const void* source, TDataType kind, std::int32_t& length) override {
    // Recorded before the KeepPlain test, so the call shows up even when nothing is encrypted.
    Kinds.push_back(kind);
    if (KeepPlain) {
      length = 0;
      return;
    }
    // The text is built from pointer and length, since the source may contain zero bytes. For
    // example, kind 1 with "abc" gives the 8 bytes "ENC1:abc".
    std::string text = "ENC" + std::to_string(kind) + ":" +
                       std::string(static_cast<const char*>(source), static_cast<std::size_t>(length));
    result = Variant::FromBytes(text.data(), text.size());
    length = static_cast<std::int32_t>(text.size());
  }
  void DecryptValue(void*, TDataType, std::int32_t&, TJWDecryptedDataType& status) override {
    // Reports the data as not encrypted and leaves it untouched, as these tests only look at what
    // is sent.
    status = ddtNonEncrypted;
  }
  std::vector<TDataType> Kinds;
  bool KeepPlain = false;
};

std::string BytesText(const Variant& v) {
  // Goes through the byte array with its length, so embedded zeros survive into the comparison.
  TBytes b = v.AsBytes();
  return std::string(b.begin(), b.end());
}

TEST(JWParams, EncryptionOfValuesByDataType) {
  TTagEncryptor encryptor;
  // The kind passed to the routine need not be the parameter's own type: dtExtString arrives as 1,
  // the same as dtString. Wide text is passed as its UTF-16 bytes, so "ab" is 4 bytes and the
  // result is 5 + 4 = 9. The explicit lengths keep the zero bytes in the expected strings.
  struct {
    TDataType Type;
    Variant Value;
    std::string Expected;
  } cases[] = {
      {dtString, Variant("abc"), "ENC1:abc"},
      {dtExtString, Variant("abc"), "ENC1:abc"},
      {dtWideString, Variant(WideString(u"ab")), std::string("ENC3:a\0b\0", 9)},
      {dtBytes, Variant::FromBytes(TBytes{0x41, 0x00, 0x42}), std::string("ENC27:A\0B", 9)},
      {dtVarBytes, Variant("xy"), "ENC27:xy"},
      {dtMemo, Variant("memo"), "ENC27:memo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    TParamDesc p;
    p.SetDataType(c.Type);
    // Encryption must be in place before the value is set, because SetValue encrypts at once and
    // GetValue then returns the encrypted bytes.
    p.SetEncryption(TJWEncryptorUtils::GetEncryptionMethod(encryptor));
    p.SetValue(c.Value);
    EXPECT_EQ(BytesText(p.GetValue()), c.Expected);
    EXPECT_FALSE(p.GetNull());
  }
  TParamDesc p;
  p.SetDataType(dtString);
  p.SetEncryption(TJWEncryptorUtils::GetEncryptionMethod(encryptor));
  // Forgets earlier calls, so that the empty list below proves null never reached the routine.
  encryptor.Kinds.clear();
  p.SetValue(Variant::Null());  // passed through, the routine not called
  EXPECT_TRUE(p.GetNull());
  EXPECT_TRUE(encryptor.Kinds.empty());
  encryptor.KeepPlain = true;  // length 0: the plain value stays
  p.SetValue(Variant("plain"));
  EXPECT_EQ(p.GetValue().AsString(), "plain");
  encryptor.KeepPlain = false;
  p.SetArraySize(2);
  // Array elements are encrypted one by one as they are stored.
  p.SetItemValue(1, Variant("row"));
  EXPECT_EQ(BytesText(p.GetItemValue(1)), "ENC1:row");
  TParamDesc number;
  number.SetDataType(dtInt32);
  number.SetEncryption(TJWEncryptorUtils::GetEncryptionMethod(encryptor));
  // SetEncryption accepts any type; the refusal comes only when a value is set. The number in the
  // message is the data type.
  EXPECT_EQ(MessageOf<Exception>([&] { number.SetValue(Variant(std::int32_t(1))); }),
            "Data type can't be encrypted: 9");
}

// A value taken over (TakeValue, TakeItemValue) leaves the parameter as
// the same value given by copy (SetValue, SetItemValue) does, element
// objects, encryption and variant arrays included.
TEST(JWParams, TakenValuesLeaveWhatCopiedValuesLeave) {
  TTagEncryptor encryptor;
  RefPtr<TBlob> blob = MakeRef<TBlob>();
  blob->SetAsString("blob");
  Variant blobValue;
  blob->ToVariant(blobValue);
  // Values as text; null, empty and object values by their kind.
  auto text = [](const Variant& v) {
    if (v.IsNull()) return std::string("<null>");
    if (v.IsEmpty()) return std::string("<empty>");
    if (v.VarType() == VarSharedObject()) return std::string("<object>");
    if (v.IsByteArray()) return BytesText(v);
    return v.AsString();
  };
  // ArraySize above 1 selects the element methods, 1 the scalar ones.
  struct TCase {
    const char* Name;
    TDataType Type;
    int ArraySize;
    bool Encrypted;
    Variant Value;
  };
  const TCase cases[] = {
      {"text", dtString, 1, false, Variant("abc")},
      {"number", dtInt32, 1, false, Variant(std::int32_t(5))},
      {"null", dtString, 1, false, Variant::Null()},
      {"empty", dtInt32, 1, false, Variant()},
      {"variant array", dtString, 1, false, VarArrayOf({Variant("x"), Variant::Null()})},
      {"encrypted text", dtString, 1, true, Variant("abc")},
      {"element text", dtString, 3, false, Variant("row")},
      {"element null", dtString, 3, false, Variant::Null()},
      {"element encrypted", dtString, 3, true, Variant("row")},
      {"element blob", dtBlob, 3, false, blobValue},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TParamDesc copied;
    TParamDesc taken;
    for (TParamDesc* p : {&copied, &taken}) {
      // The type comes first and the size last, the same for both parameters, so any difference
      // afterwards is due to copying or taking.
      p->SetDataType(c.Type);
      if (c.Encrypted) p->SetEncryption(TJWEncryptorUtils::GetEncryptionMethod(encryptor));
      p->SetArraySize(c.ArraySize);
    }
    // The cases are const and taking moves the value away, so the move gets its own copy.
    Variant value = c.Value;
    if (c.ArraySize > 1) {
      copied.SetItemValue(1, c.Value);
      taken.TakeItemValue(1, std::move(value));
      EXPECT_EQ(copied.GetItemNull(1), taken.GetItemNull(1));
      EXPECT_EQ(copied.GetItemNull(0), taken.GetItemNull(0));
      EXPECT_EQ(text(copied.GetItemValue(1)), text(taken.GetItemValue(1)));
      // For the blob case both parameters must refer to the same object, not to a copy of it.
      EXPECT_EQ(copied.GetItemObject(1), taken.GetItemObject(1));
    } else {
      copied.SetValue(c.Value);
      taken.TakeValue(std::move(value));
      EXPECT_EQ(copied.GetNull(), taken.GetNull());
      // The "variant array" case starts at size 1 and must end at 2 in both parameters.
      EXPECT_EQ(copied.GetArraySize(), taken.GetArraySize());
      for (int k = 0; k < copied.GetArraySize(); ++k)
        EXPECT_EQ(text(*copied.GetItemPtr(k)), text(*taken.GetItemPtr(k)));
    }
  }
  // Each element holding the blob holds a reference of its own, and gives
  // it back with the parameter.
  EXPECT_EQ(blob->GetAsString(), "blob");
}

TEST(JWParams, EncryptionOfBlobsLeavesTheCallersBlobPlain) {
  TTagEncryptor encryptor;
  RefPtr<TBlob> plainOwner = MakeRef<TBlob>();
  TBlob* plain = plainOwner.Get();
  plain->Write(0, 5, "hello");
  {
    TParamDesc p;
    p.SetDataType(dtBlob);
    p.SetEncryption(TJWEncryptorUtils::GetEncryptionMethod(encryptor));
    // With encryption set, the parameter keeps an encrypted blob of its own instead of the given
    // one, so the caller can go on using the plain blob.
    p.SetObject(plain);
    auto* sent = dynamic_cast<TBlob*>(p.GetObject());
    ASSERT_NE(sent, nullptr);
    EXPECT_NE(sent, plain);
    // Sized from the stored blob because encryption changes the length: "hello" has 5 bytes,
    // "ENC27:hello" has 11.
    std::string content(static_cast<std::size_t>(sent->GetSize()), '\0');
    sent->Read(0, sent->GetSize(), content.data());
    EXPECT_EQ(content, "ENC27:hello");
    std::string original(5, '\0');
    plain->Read(0, 5, original.data());
    EXPECT_EQ(original, "hello");
    EXPECT_EQ(plain->GetRefCount(), 1);  // SetObject adds no reference
    TParamDesc memo;
    memo.SetDataType(dtMemo);
    memo.SetEncryption(TJWEncryptorUtils::GetEncryptionMethod(encryptor));
    memo.SetObject(plain);
    EXPECT_EQ(encryptor.Kinds.back(), dtMemo);
    // A null object is accepted with encryption set; there is nothing to encrypt.
    memo.SetObject(nullptr);
    EXPECT_EQ(memo.GetObject(), nullptr);
    TParamDesc text;
    text.SetDataType(dtString);
    text.SetEncryption(TJWEncryptorUtils::GetEncryptionMethod(encryptor));
    // A string parameter can encrypt a value given by SetValue, but not an object.
    EXPECT_EQ(MessageOf<Exception>([&] { text.SetObject(plain); }), "Data type can't be encrypted: 1");
  }
  plainOwner.Reset();
}

TEST(JWParams, MaxStringSizeComesFromTheConnection) {
  auto connection = TJWConnection::New<TTestConnection>();
  EXPECT_EQ(TParamDesc::GetMaxStringSize(connection.get()), 0);
}

TEST(JWParams, OutputParametersAfterExecution) {
  auto connection = NewTestConnection();
  TTestCommand command;
  command.SetConnection(connection.get());
  command.SetSQL("EXECUTE PROCEDURE P(:IN_OUT, :OUT)");
  // Setting the SQL created the parameters from the markers, and the lookup ignores case. The
  // pointers stay usable through Execute, as the checks below read the results from them.
  TParamDesc* inOut = command.GetParams().FindParam("in_out");
  TParamDesc* out = command.GetParams().FindParam("OUT");
  ASSERT_NE(inOut, nullptr);
  ASSERT_NE(out, nullptr);
  // Direction and type are set before Execute, which then stores its results in these parameters.
  inOut->SetParamType(pdInputOutput);
  inOut->SetDataType(dtInt32);
  inOut->SetValue(Variant(std::int32_t(21)));
  out->SetParamType(pdOutput);
  out->SetDataType(dtString);
  command.Execute();
  // The test command returns the input doubled, 21 becoming 42, which shows that the value went in
  // and a new one came back.
  EXPECT_EQ(inOut->GetValue().AsInteger(), 42);
  EXPECT_EQ(out->GetValue().AsString(), "out:OUT");
  // No value was given to this parameter, so it was null before Execute; storing the output clears
  // that state.
  EXPECT_FALSE(out->GetNull());
}

}  // namespace
