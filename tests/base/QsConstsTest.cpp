// Error codes, message table, EQsError and the byte routines of QsConsts.
#include <gtest/gtest.h>

#include <cstring>

#include "base/QsConsts.h"
#include "base/QsUtils.h"

namespace {

// Pins down the numbers and texts of the error codes, how EQsError is built, copied and raised,
// and the results of the byte and word routines. Each MessageCase row ties an enumerator to its
// ordinal and its text, and one loop checks all rows against the library. The later tests stand
// alone and compare with values worked out by hand, apart from the mixing test, which repeats the
// calculation in its own loop. Values read byte by byte from words assume a little-endian machine.
struct MessageCase {
  TQsErrorCode Code;
  int Ordinal;
  const char* Text;
};

// A sample across the enumeration, texts as issued (spelling included).
const MessageCase MessageCases[] = {
    {seSuccess, 0, ""},
    {seInternalError, 1, "Internal Error"},
    {seInvalidInputArgs, 2, "Invalid input arguments"},
    {seInvalidObjectClass, 5, "Invalid object class: %s expected instead of %s"},
    {seInvalidKeyExchangeAlgorithm, 16, "Invalid key exchange algorithm"},
    {seEventHandlerNotDefined, 26, "The %s event handler is not defined"},
    {seVerifyKeyExAlgFailed, 39, "The negotiation of key exchange algorithm is failed"},
    {seNotEnoughData, 54, "There is no enough data to read"},
    {seUnexpectedPacketType, 86, "Protocol error: unexpected packet type"},
    {seHashVerificationNotCorrespond, 97, "The computed hash verification does not correspond to the recieved"},
    {seErrorPublicKeyLength, 111, "The pulic key length should be at least 1024 bits"},
    {seFailureAlert, 113, "The other side has sent a failure alert: [%d]"},
    {seDataSentAfterShutdown, 127, "Invalid SSL server behaviour - data was sent after the shutdown alert"},
    {seSesionTicketTimeExpired, 138, "Sesion ticket time expired"},
    {seStorageNoSet, 144, "Storage is no set"},
    {seIPCorruptData, 145, "Invalid PKCS1 padding, data is corrupt"},
    {seInvalidBigIntegerRadix, 150, "Radix must be in following range: [2..36]"},
    {seObjectAlreadyExists, 169, "An object named %s already exists"},
    {seInvalidSubjectName, 186, "The certificate subject name is not complies the server DNS name"},
    {seCertificateIsRevoked, 195, "The certificate is revoked"},
    {seCertStorageCannotBeChanged, 208, "Ceritificate's storage cannot be changed"},
    {sewNAFError, 219, "Error on Non-Adjacent Form comptuting"},
    {seWrongPKCS12Context, 228, "Wrong PKCS #12 format"},
    {seLexemNotFound, 239, "Lexem '%s' not found"},
    {seSmallCertificateKeyLength, 253,
     "The message should not be encrypted because the certificate key length should be at least 1024 bits"},
    {seNotEnvelopedData, 260, "Data type is not enveloped data type"},
    {seFTPClientActive, 261, ""},
    {sePositionMoreSize, 281, "Position can not be more than Size"},
    {seTimeoutWithoutReceivingMessage, 298, ""},
};

TEST(QsConsts, MessageTableMatchesIssuedTexts) {
  for (const MessageCase& c : MessageCases) {
    SCOPED_TRACE(c.Ordinal);
    // Ordinal and text are checked separately, so that a shifted enumerator can be told from a
    // changed text.
    EXPECT_EQ(static_cast<int>(c.Code), c.Ordinal);
    // The string form compares characters; a plain equality check on two char pointers would
    // compare addresses.
    EXPECT_STREQ(QsConsts::ErrorMessage(c.Code), c.Text);
  }
}

TEST(QsConsts, EnumerationHas299ValuesIn16Bits) {
  EXPECT_EQ(QsConsts::ErrorCodeCount, 299);
  // The last enumerator is 298, and counting starts at 0, which makes 299. That is above 255, so
  // the codes would not fit in one byte.
  EXPECT_EQ(static_cast<int>(seTimeoutWithoutReceivingMessage) + 1, QsConsts::ErrorCodeCount);
  EXPECT_EQ(sizeof(TQsErrorCode), 2u);
  // 299 is one past the last code; the lookup has to answer with an empty text and not read beyond
  // its table.
  EXPECT_STREQ(QsConsts::ErrorMessage(static_cast<TQsErrorCode>(299)), "");
  // Counts codes whose text is not empty. The other 299 - 168 = 131 codes, among them 0, 261 and
  // 298, give an empty string.
  int withText = 0;
  for (int i = 0; i < QsConsts::ErrorCodeCount; ++i)
    if (*QsConsts::ErrorMessage(static_cast<TQsErrorCode>(i)) != '\0') ++withText;
  EXPECT_EQ(withText, 168);  // every code some operation raises
}

TEST(QsError, Constructors) {
  EQsError byCode = EQsError::CreateCode(seInvalidInputArgs);
  EXPECT_STREQ(byCode.what(), "Invalid input arguments");
  EXPECT_EQ(byCode.ErrorCode, 2);
  // With a text and no code, the code becomes seInternalError.
  EQsError bare = EQsError::Create("x");
  EXPECT_EQ(bare.Message, "x");
  EXPECT_EQ(bare.ErrorCode, seInternalError);
  // The table text serves as the format string: its %s is replaced by k1, while the code is stored
  // unchanged.
  EQsError fmt = EQsError::CreateFmt(seObjectAlreadyExists, QsConsts::ErrorMessage(seObjectAlreadyExists), "k1");
  EXPECT_EQ(fmt.Message, "An object named k1 already exists");
  EXPECT_EQ(fmt.ErrorCode, 169);
  EQsError own("Key is broken: Stream.Position = Stream.Size", seBrokenKey);
  EXPECT_EQ(own.ErrorCode, seBrokenKey);
}

TEST(QsError, CloneAndRaiseKeepClassAndCode) {
  EQsError e("Invalid PKCS1 padding, data is corrupt", seIPCorruptData);
  std::unique_ptr<Exception> copy = e.Clone();
  try {
    // The copy is held by a base pointer. Raise has to throw the object's real class, because a
    // plain throw of the dereferenced pointer would slice it to Exception and miss the handler
    // below.
    copy->Raise();
    FAIL();
  } catch (const EQsError& raised) {
    EXPECT_EQ(raised.ErrorCode, 145);
    EXPECT_EQ(raised.Message, e.Message);
  }
}

TEST(QsConsts, NamedStrings) {
  // The template is compared unfilled, with its placeholders and line break.
  EXPECT_STREQ(QsConsts::sinvalidkeysize, "Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes");
  EXPECT_EQ(FormatStr(QsConsts::sobjnamenotfound, "Key", "k1"), "Key \"k1\" not found");
  EXPECT_EQ(FormatStr(QsConsts::sinvalidmask, "[a", 3), "'[a' is an invalid mask at (3)");
}

TEST(QsConsts, RotateAndSwap) {
  // The top bit comes round to bit 0: shifting left gives 2, and the bit that fell out makes it 3.
  EXPECT_EQ(QsConsts::RotateLeft32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(QsConsts::RotateLeft32(0x12345678u, 0), 0x12345678u);
  // Shifting a 32-bit value by 32 is undefined in C++, so the count has to be reduced first: 32
  // acts as 0, and 36 below acts as 4.
  EXPECT_EQ(QsConsts::RotateLeft32(0x12345678u, 32), 0x12345678u);
  EXPECT_EQ(QsConsts::RotateLeft32(0x12345678u, 36), 0x23456781u);
  EXPECT_EQ(QsConsts::ByteSwap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(QsConsts::ByteSwap64(0x1122334455667788ull), 0x8877665544332211ull);
  const std::uint32_t src[2] = {0x01020304u, 0xA0B0C0D0u};
  std::uint32_t dst[2];
  // The length counts words, not bytes.
  QsConsts::ByteSwapArray32(src, dst, 2);
  EXPECT_EQ(dst[0], 0x04030201u);
  EXPECT_EQ(dst[1], 0xD0C0B0A0u);
  std::uint64_t w[1] = {0x0102030405060708ull};
  // Source and target are the same array, so swapping in place must work.
  QsConsts::ByteSwapArray64(w, w, 1);
  EXPECT_EQ(w[0], 0x0807060504030201ull);
}

TEST(QsConsts, ReverseNibbleBits) {
  // Only the low four bits take part, and they are mirrored: 0x13 keeps 0011, which becomes 1100
  // or 0x0C, and 0xF0 keeps nothing and gives 0.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 8}, {6, 6}, {0x13, 0x0C}, {0xF0, 0}, {0xE, 7}};
  for (auto [in, out] : cases) EXPECT_EQ(QsConsts::ReverseNibbleBits(in), out) << in;
}

TEST(QsConsts, CompareBytesGivesBMinusA) {
  const Byte a[] = {1, 2}, b[] = {1, 5};
  // The result is the difference at the first unequal byte, second minus first: 5 - 2 = 3. The
  // sign is therefore the reverse of memcmp's.
  EXPECT_EQ(QsConsts::CompareBytes(a, b, 2), 3);
  EXPECT_EQ(QsConsts::CompareBytes(b, a, 2), -3);
  EXPECT_EQ(QsConsts::CompareBytes(a, b, 1), 0);
  const Byte hi[] = {0xFF}, lo[] = {0x00};
  // Bytes count as 0 to 255 here: 0xFF - 0x00 is 255, where a signed reading of 0xFF would give
  // -1.
  EXPECT_EQ(QsConsts::CompareBytesSigned(lo, hi, 1), 255);
}

TEST(QsConsts, XorBufferWholeWordsThenTail) {
  std::uint32_t words[4] = {0, 0, 0, 0xFFFFFFFFu};
  const Byte data[6] = {1, 2, 3, 4, 5, 6};
  // The 1 is an index in words, while the 6 counts bytes. Bytes 1 to 4 fill words[1] as
  // 0x04030201, and the remaining two reach only the low half of words[2]. The first and last
  // words show that nothing outside was changed.
  QsConsts::XorBuffer(words, 1, data, 6);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0x04030201u);
  EXPECT_EQ(words[2], 0x00000605u);
  EXPECT_EQ(words[3], 0xFFFFFFFFu);
  QsConsts::XorBuffer(nullptr, 0, data, 6);  // ignored
}

TEST(QsConsts, MixBytes) {
  Byte buf[3] = {0, 1, 2};
  std::uint32_t s = 7;
  std::uint32_t expect = s;
  Byte want[3];
  // This has to run before MixBytes, which overwrites buf in place. Each input byte is folded into
  // the state, and the top byte of the new state becomes the output.
  for (int i = 0; i < 3; ++i) {
    expect = (expect ^ buf[i]) * QsConsts::MixMultiplier + 1u;
    want[i] = static_cast<Byte>(expect >> 24);
  }
  EXPECT_EQ(QsConsts::MixBytes(s, buf, 3), expect);
  EXPECT_EQ(std::memcmp(buf, want, 3), 0);
  // A null buffer leaves the state as it was, whatever the length.
  EXPECT_EQ(QsConsts::MixBytes(s, nullptr, 3), s);
  // Multiplying by an odd number can be undone modulo 2^32, so no two states fall together in a
  // step.
  EXPECT_EQ(QsConsts::MixMultiplier & 1u, 1u);
}

TEST(QsConsts, ReadWriteEndianForms) {
  Byte b[12] = {};
  // The last argument is a byte offset and need not be a multiple of four; this writes b[1] to
  // b[4].
  QsConsts::WriteUInt32BE(0x01020304u, b, 1);
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(b[4], 4);
  EXPECT_EQ(QsConsts::ReadUInt32BE(b, 1), 0x01020304u);
  // The same four bytes read with the lowest byte first give the reversed value.
  EXPECT_EQ(QsConsts::ReadUInt32(b, 1), 0x04030201u);
  QsConsts::WriteUInt32(0xAABBCCDDu, b, 0);
  EXPECT_EQ(b[0], 0xDD);
  // Eight bytes from offset 3 end at index 10, inside the 12-byte buffer.
  QsConsts::WriteUInt64BE(0x0102030405060708ull, b, 3);
  EXPECT_EQ(b[3], 1);
  EXPECT_EQ(b[10], 8);
  EXPECT_EQ(QsConsts::ReadUInt64BE(b, 3), 0x0102030405060708ull);
  Byte r[5] = {1, 2, 3, 4, 5};
  // Only the bytes at indices 1 to 3 change places; the first and last stay.
  QsConsts::ReverseBytes(r, 1, 3);
  const Byte rr[5] = {1, 4, 3, 2, 5};
  EXPECT_EQ(std::memcmp(r, rr, 5), 0);
}

}  // namespace
