// The parameter writers of each data kind without a server: the bytes an
// input value of each kind leaves in its parameter's row and the length
// its variable takes, a GUID's text as 16 bytes, text longer than the row
// refused, an exact number as the 64-bit integer and scale its digits make
// (19 digits included; extra places rounded), one whose whole digits pass
// 64 bits refused (22003) by a connection that is not Firebird 4 or later,
// and kinds beyond the table left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "firebird/ZQNConnection.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNParamDescs.h"
#include "firebird/ZQNParamWriters.h"
#include "firebird/ZQNSQLDA.h"
#include "rtl/Exceptions.h"
#include "rtl/Variant.h"

namespace ZQNParamWritersTest {

// An input parameter of one kind with its one-row buffer, an unconnected
// connection and a variable to write through.
struct TParamRig {
  std::unique_ptr<TGDSConnection> Connection = TJWConnection::New<TGDSConnection>();
  TParamDescs Params;
  TZQNParamDesc* Param;
  TSQLDA Area{vtGDS, false};

  TParamRig(TDataType type, int size) {
    auto param = std::make_unique<TZQNParamDesc>();
    Param = param.get();
    Params.Add(std::move(param));
    Param->SetDataType(type);
    Param->SetParamType(pdInput);
    if (size > 0) Param->SetSize(size);
    Area.AllocSQLDA(1);
    Param->AllocParamBuffer(1, Var());
    Var().SetSQLLen(Untouched);
  }
  // The variable's length before a write.
  static constexpr int Untouched = 0x5A5A;
  // The bytes of a row before a write.
  static constexpr std::uint8_t Filler = 0x5A;
  TSQLVARAccessor& Var() { return Area.Vars(0); }
  // Writes value through the kind's input writer (or the GUID writer) into
  // the row, filled with Filler before; answers the whole row.
  std::vector<std::uint8_t> Write(const Variant& value, bool guid = false) {
    void* data = Param->GetItemDataPtr(0);
    const auto n = static_cast<std::size_t>(Param->GetItemSize());
    std::memset(data, Filler, n);
    const ZQNParamWriters::TParamWrite w{*Param, value, data, Var(), *Connection, nullptr, false, Params};
    void* address = guid ? ZQNParamWriters::WriteGuid(w) : ZQNParamWriters::ParamWriters(Param->GetDataType()).Input(w);
    EXPECT_EQ(address, data);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + n);
  }
};

struct TWriteCase {
  const char* Name;
  TDataType Type;
  int Size;
  Variant Value;
  std::vector<std::uint8_t> Bytes;
  int SQLLen;  // the variable's length after the write; -1: left as it was
};

}  // namespace ZQNParamWritersTest

TEST(ZQNParamWriters, InputValuesOfEachKind) {
  using namespace ZQNParamWritersTest;
  const TWriteCase cases[] = {
      {"SMALLINT", dtInt16, 0, Variant(300), {0x2C, 0x01}, -1},
      {"SMALLINT from a Boolean", dtInt16, 0, Variant(true), {0x01, 0x00}, -1},
      {"BOOLEAN", dtBool, 0, Variant(1), {0x01, 0x00}, -1},
      {"INTEGER", dtInt32, 0, Variant(-2), {0xFE, 0xFF, 0xFF, 0xFF}, -1},
      {"BIGINT", dtInt64, 0, Variant(static_cast<long long>(0x0102030405LL)), {5, 4, 3, 2, 1, 0, 0, 0}, -1},
      {"FLOAT", dtSingle, 0, Variant(1.5), {0x00, 0x00, 0xC0, 0x3F}, -1},
      {"DOUBLE", dtFloat, 0, Variant(-2.0), {0, 0, 0, 0, 0, 0, 0x00, 0xC0}, -1},
      {"currency", dtCurrency, 0, Variant(Currency::FromRaw(15000)), {0x98, 0x3A, 0, 0, 0, 0, 0, 0}, -1},
      {"NUMERIC from text", dtFMTBCD, 0, Variant(std::string(" 12.345 ")), {0x39, 0x30, 0, 0, 0, 0, 0, 0}, 8},
      {"VARCHAR", dtString, 10, Variant(std::string("abc")), {'a', 'b', 'c'}, 3},
      {"UTF-16 text as UTF-8", dtWideString, 4, Variant(WideString(u"\u00E9")), {0xC3, 0xA9}, 2},
      {"BINARY cut to its size", dtBytes, 2, Variant::FromBytes("\x01\x02\x03", 3), {0x01, 0x02}, 2},
      {"VARBINARY behind its length", dtVarBytes, 4, Variant::FromBytes("\x07\x08", 2), {0x02, 0x00, 0x07, 0x08}, 2},
  };
  for (const TWriteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TParamRig rig(c.Type, c.Size);
    // The value's bytes, the rest of the row untouched.
    std::vector<std::uint8_t> row = c.Bytes;
    row.resize(static_cast<std::size_t>(rig.Param->GetItemSize()), TParamRig::Filler);
    EXPECT_EQ(rig.Write(c.Value), row);
    EXPECT_EQ(rig.Var().GetSQLLen(), c.SQLLen < 0 ? TParamRig::Untouched : c.SQLLen);
  }
}

TEST(ZQNParamWriters, ScaledNumberTakesItsScaleAndType) {
  using namespace ZQNParamWritersTest;
  TParamRig rig(dtFMTBCD, 0);
  rig.Write(Variant(std::string("-0.05")));
  std::int64_t v = 0;
  std::memcpy(&v, rig.Param->GetItemDataPtr(0), sizeof v);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(rig.Var().GetSQLScale(), -2);
  EXPECT_EQ(rig.Var().GetSQLType(), 580);  // BIGINT (the accessor drops the NULL bit)
}

TEST(ZQNParamWriters, GuidTextAsSixteenBytes) {
  using namespace ZQNParamWritersTest;
  struct TGuidCase {
    const char* Text;
    std::vector<std::uint8_t> Bytes;
  };
  const TGuidCase cases[] = {
      {"{00112233-4455-6677-8899-AABBCCDDEEFF}",
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {"0123456789abcdef0123456789ABCDEF",
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      // Bytes from the first one that is not hexadecimal on stay zero.
      {"0102x304", {0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const TGuidCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TParamRig rig(dtGuid, 0);
    std::vector<std::uint8_t> row = c.Bytes;
    row.resize(static_cast<std::size_t>(rig.Param->GetItemSize()), TParamRig::Filler);
    EXPECT_EQ(rig.Write(Variant(std::string(c.Text)), true), row);
    EXPECT_EQ(rig.Var().GetSQLLen(), 16);
  }
}

TEST(ZQNParamWriters, TextLongerThanTheRowIsRefused) {
  using namespace ZQNParamWritersTest;
  TParamRig rig(dtString, 2);
  rig.Param->SetName("P");
  try {
    rig.Write(Variant(std::string(rig.Param->GetItemSize() + 1, 'x')));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Value of parameter P is longer than the parameter's size");
  }
}

TEST(ZQNParamWriters, ExactNumberAsTheScaledIntegerItsDigitsMake) {
  using namespace ZQNParamWritersTest;
  struct TCase {
    const char* Text;
    std::int64_t Unscaled;
    int Scale;
  };
  const TCase cases[] = {
      // Every value of a BIGINT and of a NUMERIC(18,s) column: 19 digits.
      {"1000000000000000000", 1000000000000000000LL, 0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 0},
      {"922337203685477.5807", std::numeric_limits<std::int64_t>::max(), 4},
      {"-0.000000000000000001", -1, 18},
      // Places beyond what fits are rounded half away from zero, to the
      // most places that fit (one less when the rounding carries).
      {"1.23456789012345678949", 1234567890123456789LL, 18},
      {"-1.00000000000000000050", -1000000000000000001LL, 18},
      {"0.99999999999999999999", 1000000000000000000LL, 18},
      {"9223372036854775807.4", std::numeric_limits<std::int64_t>::max(), 0},
      {"1000000000000000000.000", 1000000000000000000LL, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TParamRig rig(dtFMTBCD, 0);
    rig.Write(Variant(std::string(c.Text)));
    std::int64_t v = 0;
    std::memcpy(&v, rig.Param->GetItemDataPtr(0), sizeof v);
    EXPECT_EQ(v, c.Unscaled);
    EXPECT_EQ(rig.Var().GetSQLScale(), -c.Scale);
    EXPECT_EQ(rig.Var().GetSQLType(), 580);
  }
}

TEST(ZQNParamWriters, NumberBeyondSixtyFourBitsIsRefusedBeforeFirebird4) {
  using namespace ZQNParamWritersTest;
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "9223372036854775807.5",
                           "12345678901234567890"}) {
    SCOPED_TRACE(text);
    TParamRig rig(dtFMTBCD, 0);
    try {
      rig.Write(Variant(std::string(text)));
      ADD_FAILURE() << "no error";
    } catch (const EZQNError& e) {
      EXPECT_EQ(e.ErrorCode, -802);
      EXPECT_EQ(e.SQLState, "22003");
      EXPECT_EQ(e.Message, "Numeric value of parameter 1 does not fit into a 64-bit integer");
    }
  }
}

TEST(ZQNParamWriters, UnsignedBigintWithinTheSignedRange) {
  using namespace ZQNParamWritersTest;
  TParamRig rig(dtUInt64, 0);
  rig.Write(Variant(9223372036854775807ULL));
  std::int64_t v = 0;
  std::memcpy(&v, rig.Param->GetItemDataPtr(0), sizeof v);
  EXPECT_EQ(v, std::numeric_limits<std::int64_t>::max());
  try {
    rig.Write(Variant(9223372036854775808ULL));
    ADD_FAILURE() << "no error";
  } catch (const EZQNError& e) {
    EXPECT_EQ(e.SQLState, "22003");
    EXPECT_EQ(e.Message, "Numeric value of parameter 1 does not fit into a 64-bit integer");
  }
}

TEST(ZQNParamWriters, KindsBeyondTheTableAreLeftAlone) {
  using namespace ZQNParamWritersTest;
  for (const TDataType type : {dtUnknown, dtTimeStampTZ, static_cast<TDataType>(300)}) {
    SCOPED_TRACE(type);
    const ZQNParamWriters::TParamKindWriters& writers = ZQNParamWriters::ParamWriters(type);
    TParamRig rig(dtInt32, 0);
    std::uint8_t row[4] = {9, 9, 9, 9};
    const Variant five(5);
    const ZQNParamWriters::TParamWrite w{*rig.Param, five, row, rig.Var(), *rig.Connection, nullptr, false, rig.Params};
    EXPECT_EQ(writers.Input(w), static_cast<void*>(row));
    EXPECT_EQ(writers.Output(w), static_cast<void*>(row));
    EXPECT_EQ(row[0], 9);
    EXPECT_EQ(rig.Var().GetSQLLen(), TParamRig::Untouched);
  }
}
