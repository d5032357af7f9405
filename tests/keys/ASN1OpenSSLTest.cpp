// Files made by openssl (req, x509, ca, pkcs8, cms) at run time in a
// scratch folder decode through the templates, re-encode byte for byte,
// and agree with `openssl asn1parse` on offsets, header and content
// lengths and on the values of integers, strings and OIDs.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "ASN1TestUtil.h"
#include "keys/asn1/QsASN1.h"

// This file's own names: test files compile several to one translation unit.
namespace asn1_open_ssl_test {

using namespace ASN1TestUtil;

namespace {

// Rewrites the DER elements in [pos, end) with every constructed element in
// the indefinite-length form.
bool ToIndefinite(const TBytes& der, std::size_t& pos, std::size_t end, TBytes& out) {
  // The walk moves through siblings while the recursion below goes down a level. Each length is
  // checked against what remains before pos moves past it, so on success pos lands exactly on end.
  // On false, out may hold a partly written encoding.
  while (pos < end) {
    // An element needs at least a tag octet and a length octet. The tag is taken as a single
    // octet.
    if (end - pos < 2) return false;
    const Byte tag = der[pos++];
    std::size_t len = der[pos++];
    // Long form: the low seven bits count the length octets that follow, high octet first, so 82
    // 01 0a gives n = 2 and len = 266. A count of 0 would be the indefinite marker, which has no
    // place in DER input, and more than 4 octets are refused.
    if (len & 0x80) {
      const std::size_t n = len & 0x7F;
      if (n == 0 || n > 4 || end - pos < n) return false;
      len = 0;
      for (std::size_t i = 0; i < n; ++i) len = (len << 8) | der[pos++];
    }
    // pos never exceeds end here, so the unsigned subtraction cannot wrap. Comparing pos + len
    // with end instead could overflow on a huge length.
    if (len > end - pos) return false;
    out.push_back(tag);
    // Bit 0x20 marks a constructed element. Its length becomes 80 and two zero octets close it, so
    // 30 03 02 01 05 turns into 30 80 02 01 05 00 00.
    if (tag & 0x20) {
      out.push_back(0x80);
      // The recursion advances a copy, so pos still marks the start of the content and the shared
      // step at the end of the loop adds len once for both branches.
      std::size_t inner = pos;
      if (!ToIndefinite(der, inner, pos + len, out)) return false;
      out.push_back(0);
      out.push_back(0);
    } else {
      // A primitive element keeps a definite length, since BER allows the indefinite form for
      // constructed encodings alone. The shortest form is written: 100 as 64, 200 as 81 c8, 300 as
      // 82 01 2c.
      if (len < 128) out.push_back(static_cast<Byte>(len));
      else if (len < 256) out.insert(out.end(), {0x81, static_cast<Byte>(len)});
      else out.insert(out.end(), {0x82, static_cast<Byte>(len >> 8), static_cast<Byte>(len)});
      // The content is copied untouched, so DER wrapped inside a primitive OCTET STRING or BIT
      // STRING keeps its definite lengths.
      out.insert(out.end(), der.begin() + static_cast<std::ptrdiff_t>(pos),
                 der.begin() + static_cast<std::ptrdiff_t>(pos + len));
    }
    pos += len;
  }
  return true;
}

// The tests share one scratch folder, filled once before the first of them runs, and they just
// read from it. Each test asserts Ready before it opens a file, so a failed openssl command shows
// up as that and not as a decoding error.
class ASN1OpenSSL : public ::testing::Test {
 protected:
  // The steps depend on each other: the CA certificate and key come before the leaf is signed, and
  // the leaf is revoked before the CRL is generated so that the list has an entry. The rewritten
  // BER files come last because they are derived from the DER ones.
  static void SetUpTestSuite() {
    S = new TScratch();
    // With set -e the first failing command ends the script with a nonzero status. big.txt holds
    // at least 12000 base64 characters from 9000 random octets, enough for more than two
    // 4096-octet segments. The closing loop converts the streamed files themselves, because
    // encrypting again would pick new random keys and give different ciphertext.
    const char* script = R"(
set -e
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem
openssl req -x509 -new -key rsa.pem -subj "/C=XX/O=Org/OU=A+CN=B" -days 30 -out ca.pem \
  -addext "subjectAltName=DNS:host.example,IP:192.168.1.1,email:a@b.c,URI:http://x.example/,RID:1.2.3.4,otherName:1.2.3.4;UTF8:hello"
openssl x509 -in ca.pem -outform DER -out ca.der
printf '[ca]\ndefault_ca=d\n[d]\ndir=.\ndatabase=index.txt\ncertificate=ca.pem\nprivate_key=rsa.pem\ndefault_md=sha256\ndefault_crl_days=30\ncrlnumber=crlnumber\nnew_certs_dir=.\nserial=serial\npolicy=p\n[p]\ncommonName=supplied\n' > ca.cnf
touch index.txt; echo 01 > crlnumber; echo 1000 > serial
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.pem -subj "/CN=leaf" -out leaf.csr
openssl ca -batch -config ca.cnf -in leaf.csr -out leaf.pem -days 10
openssl x509 -in leaf.pem -outform DER -out leaf.der
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey rsa.pem -set_serial 7 -days 5 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sha256 -outform DER -out pss.der
openssl ca -config ca.cnf -revoke leaf.pem -crl_reason keyCompromise
openssl ca -config ca.cnf -gencrl -out crl.pem
openssl crl -in crl.pem -outform DER -out crl.der
openssl pkcs8 -topk8 -nocrypt -in rsa.pem -outform DER -out rsa.p8
openssl rsa -in rsa.pem -traditional -outform DER -out rsa.pkcs1
openssl rsa -in rsa.pem -pubout -outform DER -out rsa.spki
openssl pkcs8 -topk8 -v2 aes-128-cbc -passout pass:pw -in rsa.pem -outform DER -out rsa.p8enc
openssl pkcs8 -topk8 -v2 aes-256-cbc -v2prf hmacWithSHA256 -passout pass:pw -in rsa.pem -outform DER -out aes256-sha256.p8enc
openssl pkcs8 -topk8 -v2 des-ede3-cbc -v2prf hmacWithSHA1 -passout pass:pw -in rsa.pem -outform DER -out des3-sha1.p8enc
openssl pkcs8 -topk8 -v2 aes-192-cbc -v2prf hmacWithSHA512 -passout pass:pw -in rsa.pem -outform DER -out aes192-sha512.p8enc
openssl pkcs8 -topk8 -v2 camellia-256-cbc -v2prf hmacWithSHA384 -passout pass:pw -in rsa.pem -outform DER -out camellia256-sha384.p8enc
openssl pkcs8 -topk8 -nocrypt -in ec.pem -outform DER -out ec.p8
openssl ec -in ec.pem -outform DER -out ec.sec1
openssl genpkey -algorithm ED25519 -outform DER -out ed.p8
echo hello > data.txt
openssl cms -sign -in data.txt -signer ca.pem -inkey rsa.pem -outform DER -out signed.der -nodetach
openssl cms -sign -stream -in data.txt -signer ca.pem -inkey rsa.pem -outform DER -out signed.ber
openssl cms -sign -in data.txt -signer ca.pem -inkey rsa.pem -outform DER -out signed-detached.der
openssl cms -encrypt -in data.txt -aes128 -outform DER -out env.der ca.pem
head -c 9000 /dev/urandom | base64 > big.txt
openssl cms -sign -stream -binary -nodetach -in big.txt -signer ca.pem -inkey rsa.pem -outform DER -out streamed-signed.ber
openssl cms -sign -indef -binary -nodetach -in data.txt -signer ca.pem -inkey rsa.pem -outform DER -out indef-signed.ber
openssl cms -encrypt -stream -in big.txt -aes256 -outform DER -out streamed-env.ber ca.pem
openssl cms -encrypt -indef -in data.txt -aes128 -outform DER -out indef-env.ber ca.pem
for f in streamed-signed indef-signed streamed-env indef-env; do
  openssl cms -cmsout -inform DER -in $f.ber -outform DER -out $f.der
done
)";
    Ready = S->Run(script) == 0;
    // BER forms: every constructed element rewritten in the indefinite
    // form.
    for (const char* name : {"signed-detached", "ca", "crl"}) {
      const TBytes der = ReadFile(S->Path(std::string(name) + ".der"));
      std::size_t pos = 0;
      TBytes ber;
      // Once Ready is false the short circuit skips further rewriting, and a later success cannot
      // turn it back to true.
      Ready = Ready && ToIndefinite(der, pos, der.size(), ber);
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // the file before a test reads it.
      std::ofstream(S->Path(std::string(name) + ".ber"), std::ios::binary)
          .write(reinterpret_cast<const char*>(ber.data()), static_cast<std::streamsize>(ber.size()));
    }
  }
  static void TearDownTestSuite() {
    delete S;
    S = nullptr;
  }
  static TScratch* S;
  // Starts false, so the tests refuse to run on files that set-up did not finish making.
  static bool Ready;
};
TScratch* ASN1OpenSSL::S = nullptr;
bool ASN1OpenSSL::Ready = false;

// One file read through one template. With Der false the row must still decode, but its
// re-encoding is not compared, because encoding yields definite lengths where the input had
// indefinite ones.
struct TFileCase {
  const char* File;
  TQsASN1Description Description;
  bool Der;  // re-encodes byte for byte
};

// Used by both the re-encoding test and the asn1parse comparison. A file may appear under several
// templates, as rsa.p8 does with an RSA-specific and a general one, so the same octets are checked
// against different levels of detail.
const TFileCase Files[] = {
    {"ca.der", asn1_CERTIFICATE_DESC, true},
    {"leaf.der", asn1_CERTIFICATE_DESC, true},
    {"pss.der", asn1_CERTIFICATE_DESC, true},
    {"crl.der", asn1_CERTIFICATE_LIST_DESC, true},
    {"crl.der", asn1_PARTIAL_CERTIFICATE_LIST_DESC, true},
    {"rsa.p8", asn1_RSA_PKCS8_KEY_DESC, true},
    {"rsa.p8", asn1_PKCS8_KEY_DESC, true},
    {"rsa.pkcs1", asn1_RSA_PRIVATE_KEY_PKCS1_DESC, true},
    {"rsa.spki", asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2, true},
    {"rsa.spki", asn1_EC_PUBLIC_KEY_DESC, true},
    {"rsa.p8enc", asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, true},
    {"aes256-sha256.p8enc", asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, true},
    {"des3-sha1.p8enc", asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, true},
    {"aes192-sha512.p8enc", asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, true},
    {"camellia256-sha384.p8enc", asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, true},
    {"rsa.p8enc", asn1_PRIVATE_KEY_PKCS8ENC_DESC, true},
    {"ec.p8", asn1_EC_PKCS8_KEY_DESC, true},
    {"ec.sec1", asn1_EC_PRIVATE_KEY_DESC, true},
    {"ed.p8", asn1_Ed25519_PKCS8_KEY_DESC, true},
    {"signed.der", asn1_SIGNED_DATA_DESC, true},
    {"signed-detached.der", asn1_SIGNED_DATA_DESC, true},
    {"signed-detached.ber", asn1_SIGNED_DATA_DESC, false},
    {"ca.ber", asn1_CERTIFICATE_DESC, false},
    {"crl.ber", asn1_CERTIFICATE_LIST_DESC, false},
    {"env.der", asn1_ENVELOPED_DATA_DESC, true},
    // Streamed messages: indefinite lengths and the content as a
    // constructed OCTET STRING of 4096-octet segments.
    {"streamed-signed.ber", asn1_SIGNED_DATA_DESC, false},
    {"streamed-signed.der", asn1_SIGNED_DATA_DESC, true},
    {"indef-signed.ber", asn1_SIGNED_DATA_DESC, false},
    {"streamed-env.ber", asn1_ENVELOPED_DATA_DESC, false},
    {"streamed-env.der", asn1_ENVELOPED_DATA_DESC, true},
    {"indef-env.ber", asn1_ENVELOPED_DATA_DESC, false},
};

TEST_F(ASN1OpenSSL, DecodeAndReEncode) {
  ASSERT_TRUE(Ready) << "openssl could not make the files";
  for (const TFileCase& f : Files) {
    SCOPED_TRACE(std::string(f.File) + " " + std::to_string(f.Description));
    const TBytes data = ReadFile(S->Path(f.File));
    // Tells an absent or empty file apart from one that fails to decode. An ASSERT here ends the
    // whole test, so later rows are not tried.
    ASSERT_FALSE(data.empty());
    bool decoded = false;
    const TBytes again = ReEncode(f.Description, data, &decoded);
    ASSERT_TRUE(decoded);
    if (f.Der) {
      EXPECT_EQ(ToHex(again), ToHex(data));
    }
  }
}

TEST_F(ASN1OpenSSL, ValuesOfACertificate) {
  ASSERT_TRUE(Ready);
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_DESC, ReadFile(S->Path("ca.der"))));
  // X.509 counts versions from zero, so the value 2 means version 3, which the subjectAltName
  // extension requires.
  EXPECT_EQ(c.GetLexem("Version")->GetAsInteger(), 2);
  // openssl ca without extensions makes a version 1 certificate.
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_DESC, ReadFile(S->Path("leaf.der"))));
  // Version 1 is the DEFAULT in X.509 and DER leaves default values out, so the node exists in the
  // template but has nothing bound to it.
  EXPECT_TRUE(c.GetLexem("Version")->GetIsNull());
  // openssl reads the serial file as hexadecimal, so the 1000 written by the script is the two
  // octets 10 00, and the string form shows those digits rather than 4096.
  EXPECT_EQ(c.GetLexem("SerialNumber")->GetAsString(), "1000");
  // The signature algorithm follows the issuer: an RSA CA key with default_md=sha256 gives
  // sha256WithRSAEncryption. Its parameters are an explicit NULL, encoded 05 00.
  EXPECT_EQ(c.GetLexem("SignatureAlgorithm")->GetLexem("Algorithm")->GetAsOId(), "1.2.840.113549.1.1.11");
  EXPECT_EQ(ToHex(c.GetLexem("SignatureAlgorithm")->GetLexem("Parameters")->GetEncodedData()), "0500");
  TQsLexemInfo* spki = c.GetLexem("SubjectPublicKeyInfo");
  // The subject's own key is elliptic curve although the signature is RSA. The first Algorithm
  // lookup finds the algorithm identifier, the second the OID inside it.
  EXPECT_EQ(spki->GetLexem("Algorithm")->GetLexem("Algorithm")->GetAsOId(), "1.2.840.10045.2.1");
  // The BER (indefinite-length) signed message carries the same signer.
  TQsASN1Compiler der, ber;
  ASSERT_TRUE(der.ParseBytes(asn1_SIGNED_DATA_DESC, ReadFile(S->Path("signed-detached.der"))));
  ASSERT_TRUE(ber.ParseBytes(asn1_SIGNED_DATA_DESC, ReadFile(S->Path("signed-detached.ber"))));
  // SignerInfos is a set, so its first item is taken before descending to the signer identifier,
  // which here is the issuer and serial number choice.
  auto serialOf = [](TQsASN1Compiler& x) {
    return x.GetLexem("SignerInfos")->GetItem(0)->GetLexem("Sid")->GetLexem("SerialNumber")->GetAsString();
  };
  EXPECT_EQ(serialOf(der), serialOf(ber));
  EXPECT_EQ(ber.GetLexem("Certificates")->GetCount(), 1);
}

// PBES2 parameters of openssl's encrypted PKCS#8 files: the PBKDF2 PRF is
// read where openssl writes it (absent for hmacWithSHA1, the default), and
// the parameters alone re-encode byte for byte through their own template.
TEST_F(ASN1OpenSSL, PBES2PseudoRandomFunctions) {
  ASSERT_TRUE(Ready);
  // The first row's file is made without -v2prf and expects the same PRF as the second,
  // hmacWithSHA256, which is openssl's default.
  struct Row {
    const char* File;
    const char* Prf;  // empty: absent
    const char* Cipher;
  } rows[] = {
      {"rsa.p8enc", "1.2.840.113549.2.9", "2.16.840.1.101.3.4.1.2"},
      {"aes256-sha256.p8enc", "1.2.840.113549.2.9", "2.16.840.1.101.3.4.1.42"},
      {"des3-sha1.p8enc", "", "1.2.840.113549.3.7"},
      {"aes192-sha512.p8enc", "1.2.840.113549.2.11", "2.16.840.1.101.3.4.1.22"},
      {"camellia256-sha384.p8enc", "1.2.840.113549.2.10", "1.2.392.200011.61.1.1.1.4"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.File);
    TQsASN1Compiler c;
    ASSERT_TRUE(c.ParseBytes(asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, ReadFile(S->Path(r.File))));
    TQsLexemInfo* prf = c.GetLexem("Prf");
    // hmacWithSHA1 is the DEFAULT of the PRF field, so DER omits it. For the other rows the field
    // must be present, with NULL parameters.
    if (*r.Prf == 0) {
      EXPECT_TRUE(prf->GetIsNull());
    } else {
      ASSERT_FALSE(prf->GetIsNull());
      EXPECT_EQ(c.GetLexem("PrfAlgorithm")->GetAsOId(), r.Prf);
      EXPECT_EQ(ToHex(c.GetLexem("PrfParameters")->GetEncodedData()), "0500");
    }
    EXPECT_TRUE(c.GetLexem("KeyLength")->GetIsNull());
    // The script passes no iteration count, so openssl's default of 2048 applies.
    EXPECT_EQ(c.GetLexem("Iters")->GetAsInteger(), 2048);
    EXPECT_EQ(c.GetLexem("Algo")->GetAsOId(), r.Cipher);
    // The parameters are cut out as encoded and decoded again on their own, which checks that the
    // standalone template agrees with the one embedded in the key file.
    const TBytes params = c.GetLexem("EncryptionAlgorithm")->GetLexem("Parameters")->GetEncodedData();
    bool decoded = false;
    EXPECT_EQ(ToHex(ReEncode(asn1_PBES2_PARAMS_DESC, params, &decoded)), ToHex(params));
    EXPECT_TRUE(decoded);
  }
  // A key length (RFC 8018 keyLength) before the PRF.
  const TBytes withLength = Hex(
      "3038 3024 06092a864886f70d01050c 3017 0402aabb 020207d0 020110 300a 06082a864886f70d0209"
      " 3010 06082a864886f70d0107 0404 00112233");
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_PBES2_PARAMS_DESC, withLength));
  // The key length 02 01 10 is 16. It follows the iteration count 02 02 07 d0, also an INTEGER, so
  // the two must be told apart by position.
  EXPECT_EQ(c.GetLexem("KeyLength")->GetAsInteger(), 16);
  EXPECT_EQ(c.GetLexem("PrfAlgorithm")->GetAsOId(), "1.2.840.113549.2.9");
  // The PRF sequence is 10 octets long and its OID takes them all, 2 of header and 8 of content.
  // The absent parameters must stay absent on re-encoding and not become a NULL.
  EXPECT_TRUE(c.GetLexem("PrfParameters")->GetIsNull());
  EXPECT_EQ(ToHex(ReEncode(asn1_PBES2_PARAMS_DESC, withLength)), ToHex(withLength));
}

// A streamed message (BER) carries the same content as its DER form
// (written by openssl from the same structure), re-encodes to that DER
// byte for byte, and is refused by a DER-only decoder.
TEST_F(ASN1OpenSSL, StreamedMessagesMatchTheirDerForm) {
  ASSERT_TRUE(Ready);
  struct Row {
    const char* Name;
    TQsASN1Description Description;
    const char* ContentNode;
    const char* Content;  // the plain text, for signed messages
  } rows[] = {
      {"streamed-signed", asn1_SIGNED_DATA_DESC, "eContent", "big.txt"},
      {"indef-signed", asn1_SIGNED_DATA_DESC, "eContent", "data.txt"},
      {"streamed-env", asn1_ENVELOPED_DATA_DESC, "EncryptedContent", nullptr},
      {"indef-env", asn1_ENVELOPED_DATA_DESC, "EncryptedContent", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const TBytes ber = ReadFile(S->Path(std::string(r.Name) + ".ber"));
    const TBytes der = ReadFile(S->Path(std::string(r.Name) + ".der"));
    ASSERT_FALSE(ber.empty());
    // If both files were the same, the comparisons below would prove nothing about the streamed
    // form.
    ASSERT_NE(ToHex(ber), ToHex(der));
    // Two compilers keep both trees alive, so nodes of one can be compared with nodes of the
    // other.
    TQsASN1Compiler b, d;
    ASSERT_TRUE(b.ParseBytes(r.Description, ber));
    ASSERT_TRUE(d.ParseBytes(r.Description, der));
    TQsLexemInfo* streamed = b.GetLexem(r.ContentNode);
    EXPECT_TRUE(streamed->GetIsConstructed());
    EXPECT_FALSE(d.GetLexem(r.ContentNode)->GetIsConstructed());
    // GetContent joins the segments without their headers, so it can equal the single run held by
    // the DER form.
    const TBytes content = streamed->GetContent();
    EXPECT_GT(content.size(), 4u);
    EXPECT_TRUE(content == d.GetLexem(r.ContentNode)->GetContent());
    // Both signing commands pass -binary, which keeps openssl from converting line ends, so the
    // content equals the input file octet for octet. Enveloped rows have ciphertext here and no
    // plain text to compare.
    if (r.Content != nullptr) {
      EXPECT_TRUE(content == ReadFile(S->Path(r.Content)));
    }
    // Its encoding as read is the BER itself; its content is no single run.
    EXPECT_EQ(streamed->GetEncodedData().size(), static_cast<std::size_t>(streamed->HeaderSize + streamed->Size));
    TStream* stream = nullptr;
    std::int64_t at = 0, length = 0;
    // One offset and length cannot describe segmented content, since segment headers such as 04 82
    // 10 00 lie between the pieces. The call must throw rather than return a range that includes
    // them.
    EXPECT_THROW(streamed->GetDataInfo(stream, at, length), EQsError);
    EXPECT_TRUE(ReEncode(r.Description, ber) == der);
    // DER only: the indefinite lengths are refused with an error.
    TQsASN1Compiler strict;
    strict.SetDerOnly(true);
    EXPECT_THROW(strict.ParseBytes(r.Description, ber), EQsError);
    // The same compiler is used after the refusal, which also shows that a failed parse leaves it
    // able to decode the next input.
    EXPECT_TRUE(strict.ParseBytes(r.Description, der));
  }
}

// Takes openssl's listing as a second opinion: nodes are paired with listing lines by their offset
// in the file, then header length, content length and, for some types, the value are compared.
TEST_F(ASN1OpenSSL, AgreesWithAsn1parse) {
  ASSERT_TRUE(Ready);
  for (const TFileCase& f : Files) {
    SCOPED_TRACE(std::string(f.File) + " " + std::to_string(f.Description));
    const std::vector<TParseLine> lines =
        ParseListing(S->Capture(std::string("openssl asn1parse -inform DER -in ") + f.File));
    ASSERT_FALSE(lines.empty());
    std::map<std::int64_t, TParseLine> byOffset;
    for (const TParseLine& l : lines) byOffset.emplace(l.Offset, l);
    TQsASN1Compiler c;
    ASSERT_TRUE(c.ParseBytes(f.Description, ReadFile(S->Path(f.File))));
    int checked = 0;
    for (auto& top : c.GetTree()->Children)
      WalkBound(top.get(), false, [&](TQsLexemInfo* n, bool encapsulated) {
        // asn1parse lists an OCTET STRING as a single line and does not descend into it by
        // default, so nodes encapsulated in one have no line of their own to match.
        if (encapsulated || n->IsItemContainer || n->DataType == dtImplicitArray) return;
        if (n->DataType == dtChoice) return;  // its alternative is checked
        auto it = byOffset.find(n->Offset);
        // Inside the lambda a failed ASSERT returns from this visit alone, so the walk goes on to
        // the next node.
        ASSERT_NE(it, byOffset.end()) << n->Name << " at " << n->Offset;
        const TParseLine& outer = it->second;
        // A node with an explicit tag counts both headers in HeaderSize, while the listing gives
        // them a line each. For a certificate version a0 03 02 01 02, the outer line has header 2,
        // the inner one starts 2 octets later with header 2, and the node has HeaderSize 4 and
        // Size 1.
        const bool explicitTag = n->HeaderSize > outer.HeaderLength;
        const TParseLine* inner = &outer;
        if (explicitTag) {
          auto jt = byOffset.find(n->Offset + outer.HeaderLength);
          ASSERT_NE(jt, byOffset.end()) << n->Name;
          inner = &jt->second;
          EXPECT_EQ(outer.HeaderLength + inner->HeaderLength, n->HeaderSize) << n->Name;
        } else {
          EXPECT_EQ(outer.HeaderLength, n->HeaderSize) << n->Name;
        }
        // An indefinite length has no number in the listing, so a negative Length means there is
        // nothing to compare.
        if (inner->Length >= 0) {
          EXPECT_EQ(inner->Length, n->Size) << n->Name;
        }
        // asn1parse prints a negative INTEGER as a minus sign and a magnitude, which would not
        // match the hexadecimal octets, so those are left out.
        if (inner->Type == "INTEGER" && inner->Value.find('-') == std::string::npos) {
          // Leading zeros differ between the two sides, for example through the sign octet DER
          // puts before a high bit: 00C1 here is C1 in the listing. One digit is kept, so zero
          // stays "0".
          std::string ours = ToHex(n->GetAsBigInteger());
          while (ours.size() > 1 && ours[0] == '0') ours.erase(0, 1);
          std::string theirs = inner->Value;
          while (theirs.size() > 1 && theirs[0] == '0') theirs.erase(0, 1);
          EXPECT_EQ(ours, theirs) << n->Name;
        } else if (inner->Type == "PRINTABLESTRING" || inner->Type == "UTF8STRING" || inner->Type == "IA5STRING") {
          EXPECT_EQ(n->GetAsString(), inner->Value) << n->Name;
        } else if (inner->Type == "OBJECT" && !n->GetIsNull() && n->DataType == dtObjectIdentifier) {
          // asn1parse shows a dotted OID only for names it does not know.
          if (!inner->Value.empty() && inner->Value[0] >= '0' && inner->Value[0] <= '9') {
            EXPECT_EQ(n->GetAsOId(), inner->Value);
          }
        }
        ++checked;
      });
    // Guards against passing with nothing compared, which would happen if the walk met few nodes
    // or skipped nearly all of them.
    EXPECT_GT(checked, 3);
  }
}

}  // namespace

}  // namespace asn1_open_ssl_test
