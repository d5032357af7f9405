// Hello extensions: the code table, each class's body in both directions,
// the refusals of malformed bodies, the list's ordering, duplicate and
// padding rules, key shares, pre-shared keys and the renegotiation check.
#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HelloExtensionsTestUtil.h"
#include "base/QsUtils.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultKey.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsSSLExtensions.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_ssl_extensions_test {

using namespace HelloExtTest;

namespace {

// ---------------------------------------------------------------------------
// Codes and classes

TEST(HelloExtensionCodes, EveryTypeRoundTripsThroughItsCodeAndClass) {
  for (int i = 0; i < QsTLSExtensionTypeCount; ++i) {
    const auto type = static_cast<TTLSExtensionType>(i);
    TTLSHelloExtensionClass cls = TTLSHelloExtensions::ClassByCode(QsSSLExtensions::ExtensionCode(type));
    EXPECT_EQ(cls, TTLSHelloExtensions::ClassByType(type)) << i;
    std::unique_ptr<TTLSHelloExtension> created = cls->Create();
    EXPECT_EQ(created->GetExtensionType(), type) << cls->ClassName;
    EXPECT_EQ(QsFunctions::ClassNameOf(created.get()), cls->ClassName);
  }
  EXPECT_EQ(QsSSLExtensions::ExtensionCode(etKeyShare), 0x0033);
  EXPECT_EQ(QsSSLExtensions::ExtensionCode(etRenegotiationIndication), 0xFF01);
  EXPECT_EQ(QsSSLExtensions::ExtensionCode(etTLSChannelId), 0x7550);
}

TEST(HelloExtensionCodes, GreaseCodesAndUnknownCodes) {
  EXPECT_EQ(QsSSLExtensions::GreaseCode(gtNone), 0x0000);
  for (int i = 1; i < QsGreaseTypeCount; ++i) {
    const std::uint16_t code = QsSSLExtensions::GreaseCode(static_cast<TQsGreaseType>(i));
    EXPECT_EQ(code, 0x0A0A + 0x1010 * (i - 1));
    EXPECT_TRUE(QsSSLExtensions::IsGreaseCode(code));
    EXPECT_EQ(TTLSHelloExtensions::ClassByCode(code), &TTLSGreaseExtension::ClassInfo);
  }
  EXPECT_EQ(TTLSHelloExtensions::ClassByCode(0x1234), &TTLSUnknownExtension::ClassInfo);
  EXPECT_EQ(TTLSHelloExtensions::ClassByCode(0xFFFF), &TTLSUnknownExtension::ClassInfo);
  for (int n = 0; n < 64; ++n) {
    TTLSGreaseExtension grease;
    EXPECT_TRUE(QsSSLExtensions::IsGreaseCode(grease.GetExtensionCode()));
  }
}

// ---------------------------------------------------------------------------
// Bodies: what each class writes, and that reading it back writes the same

struct TBodyCase {
  const char* Name;
  std::function<std::unique_ptr<TTLSHelloExtension>()> Make;
  bool ServerSide;
  const char* Body;
  // Read on the other side and written again, the body comes back (false
  // where the two sides write different forms).
  bool RoundTrip = true;
};

template <class T>
std::unique_ptr<TTLSHelloExtension> Made(std::function<void(T&)> setup) {
  auto e = std::make_unique<T>();
  setup(*e);
  return e;
}

std::vector<TBodyCase> BodyCases() {
  return {
      {"server_name", [] { return Made<TTLSServerNameExtension>([](auto& e) { e.ServerNames = {"example.com"}; }); },
       false, "000e 00 000b 6578616d706c652e636f6d"},
      {"server_name two", [] { return Made<TTLSServerNameExtension>([](auto& e) { e.ServerNames = {"a", "bc"}; }); },
       false, "0009 00 0001 61 00 0002 6263"},
      {"server_name answer", [] { return Made<TTLSServerNameExtension>([](auto& e) { e.ServerNames = {"x"}; }); },
       true, ""},
      {"max_fragment_length",
       [] { return Made<TTLSMaxFragmentLengthExtension>([](auto& e) { e.MaxFragmentLength = mfl_2_11; }); }, false,
       "03"},
      {"record_size_limit",
       [] { return Made<TTLSRecordSizeLimitExtension>([](auto& e) { e.SetRecordSizeLimit(16385); }); }, false,
       "4001"},
      {"extended_master_secret", [] { return std::make_unique<TTLSExtendedMasterSecretExtension>(); }, false, ""},
      {"post_handshake_auth", [] { return std::make_unique<TTLSPostHandshakeAuthExtension>(); }, false, ""},
      {"status_request", [] { return std::make_unique<TTLSCertificateStatusRequestExtension>(); }, false,
       "0100000000"},
      {"session_ticket", [] { return Made<TTLSSessionTicketExtension>([](auto& e) { e.Ticket = Hex("c0ffee"); }); },
       false, "c0ffee"},
      {"signature_algorithms",
       [] {
         return Made<TTLSSignatureAlgorithmsExtension>([](auto& e) {
           e.Add(ssRSA_PSS_RSAE_SHA256);
           e.Add(ssEd25519);
           e.Add(ssECDSA_SHA1);
         });
       },
       false, "0006 0804 0807 0203"},
      {"alpn",
       [] {
         return Made<TTLSApplicationLayerProtocolNegotiationExtension>(
             [](auto& e) { e.Protocols = {"h2", "http/1.1"}; });
       },
       false, "000c 02 6832 08 687474702f312e31"},
      {"supported_groups with GREASE",
       [] {
         return Made<TTLSSupportedGroupsExtension>([](auto& e) {
           e.AddGroup(kex_x25519);
           e.AddCurve(secp256r1);
           e.AddFiniteFieldGroup(1);
           e.Grease = gt1A1A;
         });
       },
       false, "0008 1a1a 001d 0017 0101", false},
      {"ec_point_formats compressed only",
       [] {
         return Made<TTLSEllipticCurvePointFormatsExtension>(
             [](auto& e) { e.Formats = TQsECPointFormats{ecpfAnsiX962CompressedPrime}; });
       },
       false, "0100"},
      {"renegotiation_info first", [] { return std::make_unique<TTLSRenegotiationIndicationExtension>(); }, false,
       "00"},
      {"renegotiation_info client",
       [] {
         return Made<TTLSRenegotiationIndicationExtension>([](auto& e) {
           e.SetClientVerifyData(Hex("0102030405"), 1, 3);
           e.SetServerVerifyData(Hex("aabbcc"), 0, 3);
           e.StartRenegotiating();
         });
       },
       false, "03 020304", false},
      {"renegotiation_info server",
       [] {
         return Made<TTLSRenegotiationIndicationExtension>([](auto& e) {
           e.SetClientVerifyData(Hex("020304"), 0, 3);
           e.SetServerVerifyData(Hex("aabbcc"), 0, 3);
           e.StartRenegotiating();
         });
       },
       true, "06 020304 aabbcc", false},
      {"padding", [] { return Made<TTLSClientHelloPaddingExtension>([](auto& e) { e.PadLength = 5; }); }, false,
       "0000000000"},
      {"supported_versions client",
       [] {
         return Made<TTLSSupportedVersionsExtension>(
             [](auto& e) { e.Versions = TQsSSLProtocols{spTls11, spTls12, spTls13}; });
       },
       false, "06 0304 7f1c 0303", false},
      {"supported_versions server", [] { return std::make_unique<TTLSSupportedVersionsExtension>(); }, true, "0304",
       false},
      {"psk_key_exchange_modes both", [] { return std::make_unique<TTLSPskKeyExchangeModesExtension>(); }, false,
       "02 00 01"},
      {"psk_key_exchange_modes dhe",
       [] {
         return Made<TTLSPskKeyExchangeModesExtension>(
             [](auto& e) { e.Modes = TQsPskKeyExchangeModes{kemPskWithECDHE}; });
       },
       false, "01 01"},
      {"psk_key_exchange_modes psk only",
       [] {
         return Made<TTLSPskKeyExchangeModesExtension>([](auto& e) { e.Modes = TQsPskKeyExchangeModes{kemPskOnly}; });
       },
       false, "01 00"},
      {"early_data empty", [] { return std::make_unique<TTLSEarlyDataExtension>(); }, false, ""},
      {"early_data size", [] { return Made<TTLSEarlyDataExtension>([](auto& e) { e.MaxEarlyDataSize = 16384; }); },
       true, "00004000"},
      {"cookie", [] { return Made<TTLSCookieExtension>([](auto& e) { e.Cookie = Hex("aabbcc"); }); }, true,
       "0003 aabbcc"},
      {"pre_shared_key selected",
       [] { return Made<TTLSPreSharedKeyExtension>([](auto& e) { e.SelectedIdentity = 2; }); }, true, "0002",
       false},
      {"key_share retry request",
       [] {
         return Made<TTLSKeyShareExtension>([](auto& e) {
           e.AddGroupOnly(kex_secp256r1);
           e.GroupOnly = true;
         });
       },
       true, "0017"},
      {"unknown", [] { return Made<TTLSUnknownExtension>([](auto& e) { e.Data = Hex("0102"); }); }, false, "0102"},
      {"grease", [] { return std::make_unique<TTLSGreaseExtension>(); }, false, ""},
  };
}

TEST(HelloExtensionBodies, WrittenBytesAndReadBack) {
  for (const TBodyCase& c : BodyCases()) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TTLSHelloExtension> written = c.Make();
    const TBytes body = WriteBody(*written, c.ServerSide);
    EXPECT_EQ(ToHex(body), ToHex(Hex(c.Body)));
    // The peer reads on the other side and, written again from there,
    // gives the same bytes (for the classes whose bodies are symmetric).
    std::unique_ptr<TTLSHelloExtension> read = written->ClassType()->Create();
    ReadBody(*read, body, !c.ServerSide);
    if (auto* keyShare = dynamic_cast<TTLSKeyShareExtension*>(read.get())) AdoptPeerShares(*keyShare);
    if (c.RoundTrip) {
      EXPECT_EQ(ToHex(WriteBody(*read, c.ServerSide)), ToHex(body));
    }
    // A copy writes the same bytes.
    std::unique_ptr<TQsPersistent> copy = written->Clone();
    if (written->GetExtensionType() != etKeyShare) {
      EXPECT_EQ(ToHex(WriteBody(*static_cast<TTLSHelloExtension*>(copy.get()), c.ServerSide)), ToHex(body));
    }
  }
}

TEST(HelloExtensionBodies, ReadValues) {
  TTLSSupportedVersionsExtension versions;
  ReadBody(versions, Hex("0a 0304 0303 0302 0301 0300 0a0a"), true);
  EXPECT_EQ(versions.Versions, (TQsSSLProtocols{spTls1, spTls11, spTls12, spTls13}));
  ReadBody(versions, Hex("7f1c"), false);
  EXPECT_EQ(versions.SelectedVersion, spTls13);

  TTLSRenegotiationIndicationExtension reneg;
  ReadBody(reneg, Hex("06 010203 040506"), false);
  EXPECT_EQ(ToHex(reneg.ReceivedClientVerifyData), "010203");
  EXPECT_EQ(ToHex(reneg.ReceivedServerVerifyData), "040506");

  TTLSEllipticCurvePointFormatsExtension formats;
  ReadBody(formats, Hex("03 02 05 00"), true);
  EXPECT_EQ(formats.Formats, (TQsECPointFormats{ecpfUncompressed, ecpfAnsiX962CompressedChar2}));

  TTLSRecordSizeLimitExtension limit;
  // A client may announce more than its protocol allows; a server takes
  // the protocol's maximum.
  ReadBody(limit, Hex("ffff"), true);
  EXPECT_EQ(limit.GetRecordSizeLimit(), 16385);

  TTLSClientHelloPaddingExtension padding;
  ReadBody(padding, TBytes(7, 0), true);
  EXPECT_EQ(padding.PadLength, 7);

  TTLSCertificateStatusRequestExtension status;
  ReadBody(status, TBytes(), false);  // a server's empty answer

  TTLSSupportedGroupsExtension groups;
  ReadBody(groups, Hex("0008 3a3a 001d 1234 0100"), true);
  ASSERT_EQ(groups.GetCount(), 2);
  EXPECT_EQ(groups.GetGroup(0), kex_x25519);
  EXPECT_EQ(groups.GetGroup(1), kex_ffDHE2048);
  EXPECT_EQ(groups.Grease, gtNone);
}

// A list body (UInt16 length, then the codes) of codes.
TBytes CodeList(const std::vector<std::uint16_t>& codes) {
  TBytes body = {static_cast<Byte>(codes.size() * 2 >> 8), static_cast<Byte>(codes.size() * 2)};
  for (std::uint16_t c : codes) body.insert(body.end(), {static_cast<Byte>(c >> 8), static_cast<Byte>(c)});
  return body;
}
std::vector<std::uint16_t> Repeated(std::uint16_t code, int times) { return std::vector<std::uint16_t>(times, code); }
std::vector<std::uint16_t> operator+(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// signature_algorithms and supported_groups are read whole: each known
// entry once, at its first place, unknown codes skipped, however long the
// list and however often an entry repeats.
struct TListCase {
  const char* Name;
  std::vector<std::uint16_t> Codes;
  std::vector<std::uint16_t> Kept;  // the codes read, in order
};

TEST(HelloExtensionBodies, SchemeListsKeepEachSchemeOnce) {
  std::vector<std::uint16_t> every;
  for (int i = 0; i < SSLSignatureSchemeCount; ++i) every.push_back(SignatureSchemeTable[i].Code);
  const TListCase cases[] = {
      {"rsa_pkcs1_sha1 many times before rsa_pss_rsae_sha256", Repeated(0x0201, 20) + std::vector<std::uint16_t>{0x0804},
       {0x0201, 0x0804}},
      {"every scheme twice, then an unknown code", every + every + std::vector<std::uint16_t>{0xfefe}, every},
      {"a thousand unknown codes, then one known", Repeated(0x0a0a, 1000) + std::vector<std::uint16_t>{0x0403}, {0x0403}},
      {"repeats interleaved", {0x0804, 0x0403, 0x0804, 0x0503, 0x0403, 0x0805}, {0x0804, 0x0403, 0x0503, 0x0805}},
  };
  for (const TListCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTLSSignatureAlgorithmsExtension schemes;
    ReadBody(schemes, CodeList(c.Codes), true);
    std::vector<std::uint16_t> kept;
    for (int i = 0; i < schemes.GetCount(); ++i) kept.push_back(SignatureSchemeTable[schemes.GetScheme(i)].Code);
    EXPECT_EQ(kept, c.Kept);
  }
}

TEST(HelloExtensionBodies, GroupListsKeepEachGroupOnce) {
  std::vector<std::uint16_t> every;
  for (int i = 0; i < QsNamedGroupRoom; ++i) every.push_back(NamedGroupCodes[i]);
  const TListCase cases[] = {
      {"x25519 forty times before secp256r1", Repeated(0x001d, 40) + std::vector<std::uint16_t>{0x0017},
       {0x001d, 0x0017}},
      {"every group twice, GREASE between", every + Repeated(0x2a2a, 3) + every, every},
      {"a thousand unknown codes, then ffdhe2048", Repeated(0x1234, 1000) + std::vector<std::uint16_t>{0x0100}, {0x0100}},
  };
  for (const TListCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTLSSupportedGroupsExtension groups;
    ReadBody(groups, CodeList(c.Codes), true);
    std::vector<std::uint16_t> kept;
    for (int i = 0; i < groups.GetCount(); ++i) kept.push_back(NamedGroupCodes[groups.GetGroup(i)]);
    EXPECT_EQ(kept, c.Kept);
  }
}

struct TRefusalCase {
  const char* Name;
  std::uint16_t Code;
  bool ServerSide;
  std::string Body;
  TQsErrorCode Error;
};

TEST(HelloExtensionBodies, MalformedBodiesAreRefused) {
  const TRefusalCase cases[] = {
      {"server_name type", 0x0000, true, "0004 01 0001 61", seWrongExtensionData},
      {"server_name past body", 0x0000, true, "0008 00 0005 61", seInvalidMessage},
      {"max_fragment_length 0", 0x0001, true, "00", seWrongExtensionData},
      {"max_fragment_length 5", 0x0001, true, "05", seWrongExtensionData},
      {"record_size_limit 63", 0x001c, true, "003f", seWrongExtensionData},
      {"record_size_limit above on a client", 0x001c, false, "4002", seWrongExtensionData},
      {"extended_master_secret body", 0x0017, true, "00", seWrongExtensionData},
      {"post_handshake_auth body", 0x0031, true, "00", seWrongExtensionData},
      {"early_data 3 bytes", 0x002a, true, "000000", seWrongExtensionData},
      {"supported_versions 1.2 answer", 0x002b, false, "0303", seWrongExtensionData},
      {"supported_versions list past body", 0x002b, true, "04 0304", seInvalidMessage},
      {"signature_algorithms past body", 0x000d, true, "0004 0401", seInvalidMessage},
      {"alpn past body", 0x0010, true, "0003 05 6832", seInvalidMessage},
      {"cookie past body", 0x002c, true, "0005 aa", seInvalidMessage},
      {"psk binder without identity", 0x0029, true, "0000 0003 02 aabb", seWrongExtensionData},
      {"key_share unknown group answer", 0x0033, false, "1234 0001 00", seInvalidEllipticCurveName},
      {"key_share two entries answer", 0x0033, false, "001d 0020 " + std::string(64, '9') + " 0017",
       seInvalidEllipticCurveName},
      {"key_share repeated group", 0x0033, true,
       "0048 001d 0020 " + std::string(64, '9') + " 001d 0020 " + std::string(64, '9'), seDuplicateKExNamedGroup},
      {"key_share length past entries", 0x0033, true, "0006 001d 0020 0000", seWrongExtensionData},
      {"x25519 short", 0x0033, true, "0023 001d 001f " + std::string(62, '9'), seWrongECPointFormat},
      {"x25519 long", 0x0033, true, "0025 001d 0021 " + std::string(66, '9'), seWrongECPointFormat},
      {"p256 infinity", 0x0033, true, "0005 0017 0001 00", seWrongECPointFormat},
      {"p256 compressed", 0x0033, true,
       "0025 0017 0021 03 6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296", seWrongECPointFormat},
      {"p256 off the curve", 0x0033, true,
       "0045 0017 0041 04 6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
       "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f6",
       seWrongECPointFormat},
      {"ffdhe2048 255 bytes", 0x0033, true, "0103 0100 00ff " + std::string(510, '7'), seWrongExtensionData},
  };
  for (const TRefusalCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TTLSHelloExtension> e = TTLSHelloExtensions::ClassByCode(c.Code)->Create();
    EXPECT_EQ(ErrorOf([&] { ReadBody(*e, Hex(c.Body), c.ServerSide); }), c.Error);
  }
}

// The five RFC 7919 bounds: 1 and p - 1 and p are refused, 2 and p - 2
// are taken.
TEST(HelloExtensionBodies, FiniteFieldShareBounds) {
  const TBigInteger& p = GetFFDHEPrime(ffDHE2048);
  struct TCase {
    std::unique_ptr<TBigInteger> Y;
    bool Accepted;
  };
  TCase cases[] = {{TBigInteger::CreateFromInt(1), false},
                   {TBigInteger::CreateFromInt(2), true},
                   {p.SubtractInt(2), true},
                   {p.SubtractInt(1), false},
                   {TBigInteger::CreateCopy(p), false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Y->ToStringRadix(16));
    TBytes body = Hex("0104 0100 0100");
    const TBytes y = c.Y->GetBytesPadded(256);
    body.insert(body.end(), y.begin(), y.end());
    TTLSKeyShareExtension share;
    const TQsErrorCode error = ErrorOf([&] { ReadBody(share, body, true); });
    EXPECT_EQ(error, c.Accepted ? seSuccess : seWrongExtensionData);
    if (c.Accepted) {
      EXPECT_TRUE(share.GetPublicValue(0)->Equals(c.Y.get()));
    }
  }
}

// ---------------------------------------------------------------------------
// The list

// An extensions block of the given items (code, body hex).
TBytes Block(const std::vector<std::pair<std::uint16_t, std::string>>& items) {
  TBytes inner;
  for (const auto& [code, hex] : items) {
    const TBytes body = Hex(hex);
    inner.insert(inner.end(), {static_cast<Byte>(code >> 8), static_cast<Byte>(code), static_cast<Byte>(body.size() >> 8),
                               static_cast<Byte>(body.size())});
    inner.insert(inner.end(), body.begin(), body.end());
  }
  TBytes block(2 + inner.size());
  block[0] = static_cast<Byte>(inner.size() >> 8);
  block[1] = static_cast<Byte>(inner.size());
  std::copy(inner.begin(), inner.end(), block.begin() + 2);
  return block;
}

TQsErrorCode ReadBlock(TTLSHelloExtensions& list, const TBytes& block, bool serverSide = true) {
  TReadMessage read(htClientHello, block);
  return ErrorOf([&] { list.ReadExtensions(*read.Message, serverSide); });
}

// RFC 8701 3.1: a GREASE extension is read like any unknown one, whatever
// its body holds; the extensions after it are read as usual.
TEST(HelloExtensionList, GreaseBodiesAreSkipped) {
  const struct {
    const char* Name;
    std::uint16_t Code;
    std::string Body;
  } cases[] = {
      {"empty", 0x0a0a, ""},
      {"one byte", 0x1a1a, "00"},
      {"two bytes", 0x2a2a, "0000"},
      {"looks like a list", 0xfafa, "0004 0403 0804"},
      {"300 bytes", 0xdada, std::string(600, 'f')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTLSHelloExtensions list;
    ASSERT_EQ(ReadBlock(list, Block({{c.Code, c.Body}, {0x0017, ""}})), seSuccess);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetExtension(0)->GetExtensionType(), etGrease);
    EXPECT_EQ(list.GetExtension(0)->GetExtensionCode(), c.Code);
    EXPECT_EQ(list.GetExtension(1)->GetExtensionType(), etExtendedMasterSecret);
  }
}

TEST(HelloExtensionList, ReadsKnownGreaseAndUnknownCodes) {
  TTLSHelloExtensions list;
  ASSERT_EQ(ReadBlock(list, Block({{0x1a1a, ""}, {0x1234, "abcd"}, {0x0017, ""}, {0x2a2a, "00"}, {0x4321, ""}})),
            seSuccess);
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.GetExtension(0)->GetExtensionType(), etGrease);
  EXPECT_EQ(list.GetExtension(0)->GetExtensionCode(), 0x1a1a);
  auto* unknown = dynamic_cast<TTLSUnknownExtension*>(list.GetExtension(1));
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->GetExtensionCode(), 0x1234);
  EXPECT_EQ(ToHex(unknown->Data), "abcd");
  EXPECT_EQ(list.GetExtension(2)->GetExtensionType(), etExtendedMasterSecret);
  EXPECT_EQ(list.GetExtension(3)->GetExtensionCode(), 0x4321);
  // A copy of the list keeps the unknown codes (so the two do not clash).
  TTLSHelloExtensions copy;
  copy.Assign(list);
  EXPECT_EQ(copy.GetExtension(1)->GetExtensionCode(), 0x1234);
  EXPECT_EQ(copy.GetExtension(3)->GetExtensionCode(), 0x4321);
  // Written back: the same block (a server writes no padding).
  auto message = WriteMessage(htServerHello);
  list.WriteExtensions(*message, true, spTls12);
  EXPECT_EQ(ToHex(BodyOf(*message)), ToHex(Block({{0x1a1a, ""}, {0x1234, "abcd"}, {0x0017, ""}, {0x4321, ""}})));
}

TEST(HelloExtensionList, DuplicatesFailTheBlockAndKeepWhatWasRead) {
  TTLSHelloExtensions list;
  try {
    TReadMessage read(htClientHello, Block({{0x0017, ""}, {0x0000, "0004 00 0001 61"}, {0x0000, "0004 00 0001 62"}}));
    list.ReadExtensions(*read.Message, true);
    FAIL() << "no error";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seExtensionClassDuplicated);
    EXPECT_STREQ(e.what(), "Extension class is duplicated: TTLSServerNameExtension");
  }
  EXPECT_EQ(list.GetCount(), 2);
  TTLSHelloExtensions unknowns;
  EXPECT_EQ(ReadBlock(unknowns, Block({{0x1234, ""}, {0x1234, "00"}})), seExtensionClassDuplicated);
  TTLSHelloExtensions broken;
  EXPECT_EQ(ReadBlock(broken, Block({{0x0017, ""}, {0x0001, "09"}})), seWrongExtensionData);
  EXPECT_EQ(broken.GetCount(), 1);
}

TEST(HelloExtensionList, LengthsThatRunPastTheBlockAreRefused) {
  struct TCase {
    const char* Name;
    const char* Block;
  } cases[] = {
      {"block past message", "0010 0017 0000"},
      {"extension past block", "0004 0023 0004 aabbccdd"},
      {"header cut", "0003 0017 00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTLSHelloExtensions list;
    EXPECT_EQ(ReadBlock(list, Hex(c.Block)), seInvalidMessage);
  }
  // A class that reads less than its body does not shift the next item.
  TTLSHelloExtensions list;
  ASSERT_EQ(ReadBlock(list, Block({{0x000b, "01 00 ff"}, {0x0017, ""}})), seSuccess);
  EXPECT_NE(list.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  // No bytes left: no block at all.
  TTLSHelloExtensions empty;
  EXPECT_EQ(ReadBlock(empty, TBytes()), seSuccess);
  EXPECT_EQ(empty.GetCount(), 0);
}

TEST(HelloExtensionList, AddFindRemoveAndAssign) {
  TTLSHelloExtensions list;
  EXPECT_EQ(list.Add(std::make_unique<TTLSSignatureAlgorithmsCertExtension>()), 0);
  EXPECT_EQ(list.Add(TTLSSignatureAlgorithmsExtension::CreateDefault()), 1);
  EXPECT_EQ(list.Find<TTLSSignatureAlgorithmsExtension>(), list.GetExtension(0));
  auto* grease = new TTLSGreaseExtension();
  EXPECT_EQ(list.Add(std::unique_ptr<TTLSHelloExtension>(grease)), 2);
  EXPECT_EQ(list.Add(std::make_unique<TTLSGreaseExtension>()), 0);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(ErrorOf([&] { list.Add(std::make_unique<TTLSSignatureAlgorithmsCertExtension>()); }),
            seExtensionClassDuplicated);
  auto* groups = list.GetOrAdd<TTLSSupportedGroupsExtension>();
  EXPECT_EQ(list.GetOrAdd<TTLSSupportedGroupsExtension>(), groups);
  groups->AddGroup(kex_secp384r1);
  auto* keyShare = list.GetOrAdd<TTLSKeyShareExtension>();
  keyShare->AddGroupOnly(kex_secp256r1);
  keyShare->Grease = gt3A3A;

  TTLSHelloExtensions copy;
  copy.Assign(list);
  ASSERT_EQ(copy.GetCount(), list.GetCount());
  for (int i = 0; i < list.GetCount(); ++i)
    EXPECT_EQ(copy.GetExtension(i)->ClassType(), list.GetExtension(i)->ClassType());
  EXPECT_EQ(copy.Find<TTLSSupportedGroupsExtension>()->GetGroup(0), kex_secp384r1);
  EXPECT_EQ(copy.Find<TTLSKeyShareExtension>()->GetGroup(0), kex_secp256r1);
  EXPECT_EQ(copy.Find<TTLSKeyShareExtension>()->Grease, gt3A3A);
  EXPECT_EQ(copy.Find<TTLSSignatureAlgorithmsCertExtension>()->GetCount(), 0);
  EXPECT_EQ(copy.GetExtension(1)->ClassType(), &TTLSSignatureAlgorithmsExtension::ClassInfo);
  EXPECT_EQ(static_cast<TTLSSignatureAlgorithmsExtension*>(copy.GetExtension(1))->GetCount(), 15);

  list.Remove<TTLSSignatureAlgorithmsExtension>();
  EXPECT_EQ(list.Find<TTLSSignatureAlgorithmsCertExtension>(), nullptr);
  EXPECT_EQ(list.GetExtension(0)->ClassType(), &TTLSSignatureAlgorithmsExtension::ClassInfo);
  EXPECT_THROW(list.GetExtension(9), EListError);
}

// The codes of a written block, in order.
std::vector<std::uint16_t> WrittenCodes(const TBytes& body) {
  std::vector<std::uint16_t> codes;
  for (std::size_t i = 2; i + 4 <= body.size();) {
    codes.push_back(static_cast<std::uint16_t>(body[i] << 8 | body[i + 1]));
    i += 4 + (body[i + 2] << 8 | body[i + 3]);
  }
  return codes;
}

TEST(HelloExtensionList, GreaseFirstPreSharedKeyLastAndTls13Filters) {
  TTLSHelloExtensions list;
  auto psk = std::make_unique<TTLSPreSharedKeyExtension>();
  psk->SelectedIdentity = 0;
  list.Add(std::move(psk));
  list.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  list.Add(std::make_unique<TTLSSupportedVersionsExtension>());
  auto grease = std::make_unique<TTLSGreaseExtension>();
  const std::uint16_t greaseCode = grease->GetExtensionCode();
  list.Add(std::move(grease));
  list.Add(std::make_unique<TTLSCookieExtension>());

  auto server = WriteMessage(htServerHello);
  list.WriteExtensions(*server, true, spTls12);
  EXPECT_EQ(WrittenCodes(BodyOf(*server)), (std::vector<std::uint16_t>{greaseCode, 0x0017, 0x002b, 0x002c, 0x0029}));

  auto hello13 = WriteMessage(htServerHello);
  list.WriteExtensions(*hello13, true, spTls13);
  EXPECT_EQ(WrittenCodes(BodyOf(*hello13)), (std::vector<std::uint16_t>{0x002b, 0x002c, 0x0029}));
  auto encrypted = WriteMessage(htEncryptedExtensions);
  list.WriteExtensions(*encrypted, true, spTls13);
  EXPECT_EQ(WrittenCodes(BodyOf(*encrypted)), (std::vector<std::uint16_t>{greaseCode, 0x0017}));

  TTLSHelloExtensions none;
  auto empty = WriteMessage(htClientHello);
  none.WriteExtensions(*empty, false, spTls12);
  EXPECT_TRUE(BodyOf(*empty).empty());
}

TEST(HelloExtensionList, ClientHelloPaddingFillsTo512Bytes) {
  struct TCase {
    int BodyBefore;  // body bytes before the block
    int DataLength;  // one unknown extension's data
    bool WithPsk;
    int ExpectedPad;  // -1: none
  } cases[] = {
      {394, 0, false, 104},    // 394 + 2 + 4 = 400 before padding
      {100, 0, false, 398},
      {300, 198, false, -1},   // 300 + 2 + 4 + 198 = 504
      {300, 197, false, 1},    // 503: one byte left
      {100, 0, true, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.BodyBefore + c.DataLength);
    TTLSHelloExtensions list;
    auto data = std::make_unique<TTLSUnknownExtension>();
    data->ExtensionCode = 0x4444;
    data->Data = TBytes(static_cast<std::size_t>(c.DataLength), 0x55);
    list.Add(std::move(data));
    if (c.WithPsk) list.Add(std::make_unique<TTLSPreSharedKeyExtension>());
    list.Add(std::make_unique<TTLSClientHelloPaddingExtension>());
    auto message = WriteMessage(htClientHello);
    message->WriteBytes(TBytes(static_cast<std::size_t>(c.BodyBefore), 0));
    list.WriteExtensions(*message, false, spTls12);
    auto* padding = list.Find<TTLSClientHelloPaddingExtension>();
    if (c.ExpectedPad < 0) {
      EXPECT_EQ(padding, nullptr);
      if (!c.WithPsk) {
        EXPECT_GE(message->GetEndPosition(), 508);
      }
    } else {
      ASSERT_NE(padding, nullptr);
      EXPECT_EQ(padding->PadLength, c.ExpectedPad);
      EXPECT_EQ(message->GetEndPosition(), 512);  // header included
    }
  }
}

// ---------------------------------------------------------------------------
// Class operations

TEST(HelloExtensionClasses, SchemeAndGroupLists) {
  auto defaults = TTLSSignatureAlgorithmsExtension::CreateDefault();
  ASSERT_EQ(defaults->GetCount(), 15);
  EXPECT_EQ(defaults->GetScheme(0), ssRSA_PKCS1_SHA256);
  EXPECT_EQ(defaults->GetScheme(12), ssRSA_PKCS1_SHA1);
  EXPECT_EQ(defaults->GetScheme(14), ssEd25519);
  EXPECT_EQ(ErrorOf([&] { defaults->Add(ssEd25519); }), seDuplicateKExNamedGroup);
  try {
    defaults->GetScheme(15);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (15)");
  }
  TTLSSignatureAlgorithmsExtension byAlgorithms;
  byAlgorithms.AddByAlgorithms(haSHA2_384, aaEC);
  byAlgorithms.AddByAlgorithms(haSHA2_256, aaRSA);
  EXPECT_EQ(byAlgorithms.GetScheme(0), ssECDSA_SECP384r1_SHA384);
  EXPECT_EQ(byAlgorithms.GetScheme(1), ssRSA_PKCS1_SHA256);
  EXPECT_EQ(ErrorOf([&] { byAlgorithms.AddByAlgorithms(haMD5, aaRSA); }), seInvalidSignatureSchemeAlgorithm);

  TTLSSupportedGroupsExtension groups;
  for (int i = 0; i < KExNamedGroupCount; ++i) groups.AddGroup(static_cast<TQsKExNamedGroupType>(i));
  EXPECT_EQ(groups.GetCount(), 31);
  EXPECT_EQ(ErrorOf([&] { groups.AddCurve(x25519); }), seDuplicateKExNamedGroup);
  EXPECT_EQ(ErrorOf([&] { groups.AddFiniteFieldGroup(4); }), seDuplicateKExNamedGroup);
  groups.Grease = gt0A0A;
  groups.Clear();
  EXPECT_EQ(groups.GetCount(), 0);
  EXPECT_EQ(groups.Grease, gtNone);
  EXPECT_THROW(groups.GetGroup(0), EListError);

  TTLSMaxFragmentLengthExtension fragment;
  const int lengths[] = {512, 1024, 2048, 4096};
  for (int i = 0; i < 4; ++i) {
    fragment.MaxFragmentLength = static_cast<TQsMaxFragmentLengthType>(i);
    EXPECT_EQ(fragment.GetFragmentLength(), lengths[i]);
  }
  fragment.MaxFragmentLength = static_cast<TQsMaxFragmentLengthType>(7);
  EXPECT_EQ(fragment.GetFragmentLength(), 16384);
  EXPECT_EQ(ErrorOf([&] { WriteBody(fragment, false); }), seInvalidInputArgs);

  TTLSRecordSizeLimitExtension limit;
  EXPECT_EQ(limit.GetRecordSizeLimit(), 16384);
  for (int value : {63, 16386, 0, 65535}) EXPECT_EQ(ErrorOf([&] { limit.SetRecordSizeLimit(value); }), seWrongExtensionData);
  for (int value : {64, 16385}) EXPECT_EQ(ErrorOf([&] { limit.SetRecordSizeLimit(value); }), seSuccess);
}

TEST(HelloExtensionClasses, RenegotiationCheck) {
  struct TCase {
    const char* Name;
    bool Renegotiating, Secure, ServerSide;
    const char* ReceivedClient;
    const char* ReceivedServer;
    TQsErrorCode Error;
  } cases[] = {
      {"first handshake", false, false, false, "", "", seSuccess},
      {"first handshake with data", false, false, true, "01", "", seInvalidMessage},
      {"peer without RFC 5746", true, false, true, "0102", "", seRenegotiationDenied},
      {"empty on renegotiation", true, true, true, "", "", seInvalidMessage},
      {"server: client data matches", true, true, true, "0102", "", seSuccess},
      {"server: client data differs", true, true, true, "0103", "", seInvalidRenegotiationInfo},
      {"client: both match", true, true, false, "0102", "0304", seSuccess},
      {"client: server data differs", true, true, false, "0102", "0305", seInvalidRenegotiationInfo},
      {"client: server data short", true, true, false, "0102", "03", seInvalidRenegotiationInfo},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTLSRenegotiationIndicationExtension own;
    own.IsServerSide = c.ServerSide;
    own.SetClientVerifyData(Hex("0102"), 0, 2);
    own.SetServerVerifyData(Hex("0304"), 0, 2);
    if (c.Renegotiating) own.StartRenegotiating();
    own.SecureRenegotiation = c.Secure;
    TTLSRenegotiationIndicationExtension received;
    received.ReceivedClientVerifyData = Hex(c.ReceivedClient);
    received.ReceivedServerVerifyData = Hex(c.ReceivedServer);
    EXPECT_EQ(ErrorOf([&] { own.CheckReceived(received); }), c.Error);
    if (!c.Renegotiating && c.Error == seSuccess) {
      EXPECT_TRUE(own.SecureRenegotiation);
    }
  }
}

// ---------------------------------------------------------------------------
// key_share

TEST(HelloExtensionKeyShare, SharesTravelBetweenClientAndServer) {
  TTLSKeyShareExtension client;
  client.AddGroup(kex_x25519);
  client.Add(kex_secp256r1);
  client.AddFiniteFieldGroup(0);
  client.Grease = gt5A5A;
  EXPECT_EQ(ErrorOf([&] { client.AddGroup(kex_secp256r1); }), seDuplicateKExNamedGroup);
  const TBytes body = WriteBody(client, false);
  // 5 (GREASE) + 4 + 32 + 4 + 65 + 4 + 256 entry bytes.
  ASSERT_EQ(body.size(), 2u + 370u);
  EXPECT_EQ(ToHex(TBytes(body.begin(), body.begin() + 7)), "01725a5a000100");

  TTLSKeyShareExtension server;
  ReadBody(server, body, true);
  ASSERT_EQ(server.GetCount(), 3);
  for (int i = 0; i < 2; ++i) {
    const TQsECKeyRecord& own = client.GetKey(i)->GetECRecord();
    EXPECT_EQ(ToHex(own.Curve->EncodePoint(own.PublicPoint.get())),
              ToHex(own.Curve->EncodePoint(server.GetPeerPoint(i))));
  }
  EXPECT_TRUE(server.GetPublicValue(2)->Equals(client.GetPublicValue(2)));
  // The DH value is 2^x mod p.
  EXPECT_TRUE(GetFFDHEGenerator()
                  .ModPow(*client.GetPrivateValue(2), GetFFDHEPrime(ffDHE2048))
                  ->Equals(client.GetPublicValue(2)));
  // A received share gets its own key pair on demand.
  ASSERT_NE(server.GetKey(1), nullptr);
  EXPECT_EQ(server.GetKey(1)->GetCurveName(), secp256r1);

  // The server answers with its first share only, in a single entry.
  TTLSKeyShareExtension answer;
  answer.AddGroup(kex_secp256r1);
  answer.AddGroup(kex_x25519);
  const TBytes answerBody = WriteBody(answer, true);
  EXPECT_EQ(answerBody.size(), 4u + 65u);
  TTLSKeyShareExtension received;
  ReadBody(received, answerBody, false);
  ASSERT_EQ(received.GetCount(), 1);
  EXPECT_EQ(received.GetGroup(0), kex_secp256r1);

  // A copy carries the groups and GREASE only.
  TTLSKeyShareExtension copy;
  copy.Assign(&client);
  ASSERT_EQ(copy.GetCount(), 3);
  EXPECT_EQ(copy.Grease, gt5A5A);
  EXPECT_EQ(copy.GetEntry(0).Key, nullptr);
  EXPECT_EQ(copy.GetPublicValue(2), nullptr);
  client.Clear();
  EXPECT_EQ(client.GetCount(), 0);
  EXPECT_EQ(client.Grease, gtNone);
  EXPECT_THROW(client.GetGroup(0), EListError);
}

// ---------------------------------------------------------------------------
// pre_shared_key and the ticket with extensions

TEST(HelloExtensionPreSharedKey, IdentitiesAgesAndBinders) {
  const std::int64_t now = QsUtils::GetLocalUnixTime();
  TQsNewSessionTicket fresh;
  fresh.Ticket = Hex("a1a2a3");
  fresh.CreationTime = static_cast<std::uint32_t>(now - 10);
  fresh.Lifetime = 600;
  fresh.AgeAdd = 0xFFFFFFF0u;
  TTLSPreSharedKeyExtension client;
  client.AddIdentity(fresh);
  fresh.Ticket = Hex("b1");
  client.AddIdentity(fresh);
  const TBytes body = WriteBody(client, false);

  TTLSPreSharedKeyExtension server;
  ReadBody(server, body, true);
  ASSERT_EQ(server.IdentityCount(), 2);
  EXPECT_EQ(ToHex(server.GetIdentityBytes(0)), "a1a2a3");
  EXPECT_EQ(ToHex(server.GetIdentityBytes(1)), "b1");
  auto* identity = dynamic_cast<TQsNewSessionTicketExt*>(server.GetIdentity(0));
  ASSERT_NE(identity, nullptr);
  // Age 10 or 11 s (the clock may tick) in ms plus age_add, modulo 2^32.
  const std::uint32_t age = identity->Lifetime - 0xFFFFFFF0u;
  EXPECT_TRUE(age == 10000u || age == 11000u) << age;
  EXPECT_EQ(ToHex(identity->Binder), std::string(64, '0'));

  TQsNewSessionTicket expired;
  expired.Ticket = Hex("01");
  expired.CreationTime = static_cast<std::uint32_t>(now - 700);
  expired.Lifetime = 600;
  TTLSPreSharedKeyExtension stale;
  stale.AddIdentity(expired);
  EXPECT_EQ(ErrorOf([&] { WriteBody(stale, false); }), seSesionTicketTimeExpired);

  TTLSPreSharedKeyExtension copy;
  copy.Assign(&client);
  EXPECT_EQ(copy.IdentityCount(), 2);
  client.ClearIdentities();
  EXPECT_EQ(copy.IdentityCount(), 2);
  EXPECT_THROW(client.GetIdentity(0), EListError);
}

TEST(HelloExtensionPreSharedKey, TicketWithExtensionsCopiesItsList) {
  TQsNewSessionTicketExt ticket;
  ticket.Ticket = Hex("0102");
  ticket.AgeAdd = 7;
  auto early = std::make_unique<TTLSEarlyDataExtension>();
  early->MaxEarlyDataSize = 1024;
  ticket.GetExtensions().Add(std::move(early));
  std::unique_ptr<TQsPersistent> copy = ticket.Clone();
  auto* typed = dynamic_cast<TQsNewSessionTicketExt*>(copy.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->AgeAdd, 7u);
  ASSERT_NE(typed->GetExtensions().Find<TTLSEarlyDataExtension>(), nullptr);
  EXPECT_EQ(typed->GetExtensions().Find<TTLSEarlyDataExtension>()->MaxEarlyDataSize, 1024u);
  EXPECT_NE(typed->GetExtensions().Find<TTLSEarlyDataExtension>(),
            ticket.GetExtensions().Find<TTLSEarlyDataExtension>());
}

}  // namespace

}  // namespace qs_ssl_extensions_test
