// CipherFactory tables: ciphers, hashes, HMACs, public-key and signature
// algorithms, key exchange, compression and the named curves.
#include "crypto/QsAlgorithmSupport.h"

#include <cstring>
#include <iterator>

#include "base/QsUtils.h"
#include "crypto/QsCipher.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"

namespace {

// Constant tables hold the algorithm data, and the CipherFactory functions translate between enum
// values, SSH names, OIDs, sizes and implementation classes. The enum value is the row index, so
// going from value to data is one range check and one array access, done mostly through the small
// row accessors. The way back is a linear scan that returns the first matching row, or a value
// cast from its index. Bad values and unknown names end in QsUtils::RaiseError with a code for the
// kind of algorithm. Nothing here is modified after initialisation, so the functions share no
// mutable state and need no order of calls.
bool SameText(const std::string& a, const char* b) { return b && strcasecmp(a.c_str(), b) == 0; }
// Case-sensitive counterpart of SameText, used for MAC, compression and key exchange names. The
// test of b comes first because comparing a std::string with a null pointer is undefined; a null
// entry simply matches nothing.
bool SameExact(const std::string& a, const char* b) { return b && a == b; }

// N is deduced from the array itself, so the bound follows the table when rows are added. With the
// ten rows of Ciphers, 0 to 9 pass, while 10 and -1 fail.
template <class T, std::size_t N>
bool InRange(int value, const T (&)[N]) {
  // The sign is tested before the cast to the unsigned type, so a negative value is rejected as
  // such and not by way of its wrapped-around size.
  return value >= 0 && static_cast<std::size_t>(value) < N;
}

// Class is the pointer through which an instance is created, and Mode completes it: several rows
// share a class and differ in mode or key length.
struct TCipherRow {
  TCipherClass Class;
  TCipherMode Mode;
  // In bytes, as is BlockSize: 32 for aes256, 24 for aes192.
  int KeySize;
  int BlockSize;
  const char* SSHName;
  // Null when the table has no OID for the cipher; CipherToOID turns that into an error and
  // OIDToCipher passes over the row.
  const char* OID;
};
// Indexed directly by TQsSymmetricAlgorithm, so a row must stand at the position of its
// enumerator; inserting or moving one shifts what the later values mean. Blowfish has a 32-byte
// key in CTR mode and a 16-byte key in CBC mode, so its key size depends on the row and not on the
// class.
const TCipherRow Ciphers[] = {
    {&TCipher_Rijndael::ClassInfo, cmCTR, 32, 16, "aes256-ctr", nullptr},
    {&TCipher_Rijndael::ClassInfo, cmCTR, 24, 16, "aes192-ctr", nullptr},
    {&TCipher_Rijndael::ClassInfo, cmCTR, 16, 16, "aes128-ctr", nullptr},
    {&TCipher_Blowfish::ClassInfo, cmCTR, 32, 8, "blowfish-ctr", nullptr},
    {&TCipher_Rijndael::ClassInfo, cmCBC, 32, 16, "aes256-cbc", "2.16.840.1.101.3.4.1.42"},
    {&TCipher_Rijndael::ClassInfo, cmCBC, 24, 16, "aes192-cbc", "2.16.840.1.101.3.4.1.22"},
    {&TCipher_Rijndael::ClassInfo, cmCBC, 16, 16, "aes128-cbc", "2.16.840.1.101.3.4.1.2"},
    {&TCipher_Blowfish::ClassInfo, cmCBC, 16, 8, "blowfish-cbc", nullptr},
    {&TCipher_Cast128::ClassInfo, cmCBC, 16, 8, "cast128-cbc", nullptr},
    {&TCipher_3DES::ClassInfo, cmCBC, 24, 8, "3des-cbc", "1.2.840.113549.3.7"},
};
// The order SSHNameToCipher tries the names in.
const TQsSymmetricAlgorithm CipherNameOrder[] = {saAES256_ctr, saAES192_ctr, saAES128_ctr, saAES256_cbc,
                                                 saAES192_cbc, saAES128_cbc, saBlowfish_ctr, saBlowfish_cbc,
                                                 saCast128_cbc, saTripleDES_cbc};

// Indexed by TQsSymmetricAlgorithmEx, a different enum from the one for Ciphers, so the two
// indexes must not be mixed. Three successive values lead to the same Rijndael class; the table
// does not record what tells them apart, and the key set later decides the key length.
const TCipherClass CipherExClasses[] = {&TCipher_1DES::ClassInfo,     &TCipher_3DES::ClassInfo,
                                        &TCipher_Blowfish::ClassInfo, &TCipher_Rijndael::ClassInfo,
                                        &TCipher_Rijndael::ClassInfo, &TCipher_Rijndael::ClassInfo,
                                        &TCipher_Cast128::ClassInfo,  &TCipher_RC2::ClassInfo,
                                        &TCipher_RC4::ClassInfo};

// One hash: its class, the text used by HashToName and NameToHash, and its OID. Class and OID are
// null together, in the NONE row.
struct THashRow {
  THashClass Class;
  const char* Name;
  const char* OID;
};
// Rows follow TQsHashAlgorithm, not the numbering of the OIDs: SHA512 (ending in 3) and SHA224
// (ending in 4) come before SHA384 (ending in 2). The first row gives "no hash" a name, and code
// that needs a real hash has to test Class for null.
const THashRow Hashes[] = {
    {nullptr, "NONE", nullptr},
    {&THash_SHA1::ClassInfo, "SHA1", "1.3.14.3.2.26"},
    {&THash_SHA2_256::ClassInfo, "SHA256", "2.16.840.1.101.3.4.2.1"},
    {&THash_SHA2_512::ClassInfo, "SHA512", "2.16.840.1.101.3.4.2.3"},
    {&THash_SHA2_224::ClassInfo, "SHA224", "2.16.840.1.101.3.4.2.4"},
    {&THash_SHA2_384::ClassInfo, "SHA384", "2.16.840.1.101.3.4.2.2"},
    {&THash_MD5::ClassInfo, "MD5", "1.2.840.113549.2.5"},
    {&THash_MD4::ClassInfo, "MD4", "1.2.840.113549.2.4"},
    {&THash_MD2::ClassInfo, "MD2", "1.2.840.113549.2.2"},
};
// The order in which OIDToHash tries the rows. The OIDs are distinct, so the order affects the
// number of comparisons and not the result. A hash added to Hashes must be added here too, or its
// OID will not be recognised.
const TQsHashAlgorithm HashOIDOrder[] = {haSHA1, haSHA2_256, haSHA2_384, haSHA2_512, haSHA2_224, haMD5, haMD4, haMD2};

// Hash is an index into Hashes, from which both the class and the MAC length are taken.
struct THMACRow {
  TQsHashAlgorithm Hash;
  const char* SSHName;
};
// Indexed by TQsHMACAlgorithm. An encrypt-then-MAC name and its plain form are separate rows with
// the same hash: rows 0 and 4 both use SHA-256. The row has no flag for the difference, so code
// that applies the MAC has to derive it from the enum value or the name.
const THMACRow HMACs[] = {
    {haSHA2_256, "hmac-sha2-256-etm@openssh.com"}, {haSHA2_512, "hmac-sha2-512-etm@openssh.com"},
    {haSHA2_224, "hmac-sha2-224-etm@openssh.com"}, {haSHA2_384, "hmac-sha2-384-etm@openssh.com"},
    {haSHA2_256, "hmac-sha2-256"},                 {haSHA2_512, "hmac-sha2-512"},
    {haSHA2_224, "hmac-sha2-224"},                 {haSHA2_384, "hmac-sha2-384"},
    {haSHA1, "hmac-sha1-etm@openssh.com"},         {haSHA1, "hmac-sha1"},
    {haMD5, "hmac-md5"},
};

// SSHName is a single identifier, whereas HostKeyList is a comma-separated SSH name-list with the
// preferred algorithm first.
struct TAsymRow {
  const char* Name;
  const char* SSHName;
  const char* HostKeyList;
};
// Indexed by TQsAsymmetricAlgorithm. An RSA key has one key type but three signature algorithms,
// hence the longer list with the SHA-2 forms ahead of ssh-rsa. The EC name "ecdsa" is just a
// prefix, which AsymmetricAlgorithmToSSHKeyName completes, and the EC list also takes in
// ssh-ed25519.
const TAsymRow Asymmetric[] = {
    {"DSA", "ssh-dss", "ssh-dss"},
    {"RSA", "ssh-rsa", "rsa-sha2-256,rsa-sha2-512,ssh-rsa"},
    {"EC", "ecdsa", "ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,ssh-ed25519"},
};

// Indexed by TQsKeyExchangeAlgorithm. The first row holds two names of one exchange joined by a
// comma, so its text is a piece of a name-list and cannot be compared with a single name;
// SSHNameToKeyExchange treats it separately.
const char* const KeyExchanges[] = {
    "curve25519-sha256,curve25519-sha256@libssh.org",
    "ecdh-sha2-nistp521",
    "ecdh-sha2-nistp384",
    "ecdh-sha2-nistp256",
    "diffie-hellman-group-exchange-sha256",
    "diffie-hellman-group16-sha512",
    "diffie-hellman-group18-sha512",
    "diffie-hellman-group14-sha256",
    "diffie-hellman-group14-sha1",
    "diffie-hellman-group1-sha1",
    "diffie-hellman-group-exchange-sha1",
};

// Indexed by TQsCompressionAlgorithm. The two zlib names stay separate values because the OpenSSH
// one begins compressing after user authentication, while plain zlib begins as soon as the new
// keys are in use.
const char* const Compressions[] = {"none", "zlib", "zlib@openssh.com"};

struct TSignatureRow {
  const char* OID;
  // The hash reported for this OID, or haNone when the row names none.
  TQsHashAlgorithm Hash;
  // False for rows that can be read but not written: OIDToSignatureAlgorithm still recognises
  // their OID, while SignatureAlgorithmToOID raises an error.
  bool Writable;
};
// Indexed by TQsSignatureAlgorithm; the first row stands for the unknown algorithm and has no OID.
// The RSA rows do not follow the OID numbers: 14 is SHA-224, 13 is SHA-512 and 12 is SHA-384.
// RSA-PSS (ending in 10) has haNone because its hash travels in the algorithm parameters and not
// in the OID.
const TSignatureRow Signatures[] = {
    {nullptr, haNone, false},
    {"1.2.840.113549.1.1.1", haNone, true},
    {"1.2.840.113549.1.1.10", haNone, true},
    {"1.2.840.113549.1.1.5", haSHA1, true},
    {"1.2.840.113549.1.1.11", haSHA2_256, true},
    {"1.2.840.113549.1.1.14", haSHA2_224, true},
    {"1.2.840.113549.1.1.13", haSHA2_512, true},
    {"1.2.840.113549.1.1.12", haSHA2_384, true},
    {"1.2.840.113549.1.1.4", haMD5, true},
    {"1.2.840.113549.1.1.3", haMD4, true},
    {"1.2.840.113549.1.1.2", haMD2, true},
    {"1.2.840.10040.4.1", haNone, true},
    {"1.2.840.10040.4.3", haSHA1, true},
    {"2.16.840.1.101.3.4.3.2", haSHA2_256, true},
    {"2.16.840.1.101.3.4.3.1", haSHA2_224, true},
    {"1.2.840.10045.4.1", haNone, false},
    {"1.2.840.10045.4.3.1", haNone, false},
    {"1.2.840.10045.4.3.2", haNone, false},
    {"1.2.840.10045.4.3.3", haNone, false},
    {"1.2.840.10045.4.3.4", haNone, false},
};

// The named curves in TQsECName order: SEC 2 (version 2) domain parameters
// of the secp and sect curves as upper-case hexadecimal text (for a binary
// curve P is the reduction polynomial, one bit per term); the x25519 row
// holds the Curve25519 prime and coefficient A and the Ed25519 base point
// and order (RFC 7748, RFC 8032).
constexpr TNamedCurveParameters Curves[] = {
    {x25519, eckX25519, 32, "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED", "76D06", "1",
     "216936D3CD6E53FEC0A4E231FDD6DC5C692CC7609525A7B2C9562D608F25D51A",
     "6666666666666666666666666666666666666666666666666666666666666658",
     "1000000000000000000000000000000014DEF9DEA2F79CD65812631A5CF5D3ED", "1.3.101.110", "ssh-ed25519"},
    {secp160r1, eckPrime, 20,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7FFFFFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7FFFFFFC",
     "1C97BEFC54BD7A8B65ACF89F81D4D4ADC565FA45",
     "4A96B5688EF573284664698968C38BB913CBFC82",
     "23A628553168947D59DCC912042351377AC5FB32",
     "100000000000000000001F4C8F927AED3CA752257", "1.3.132.0.8", "1.3.132.0.8"},
    {secp160r2, eckPrime, 20,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFAC73",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFAC70",
     "B4E134D3FB59EB8BAB57274904664D5AF50388BA",
     "52DCB034293A117E1F4FF11B30F7199D3144CE6D",
     "FEAFFEF2E331F296E071FA0DF9982CFEA7D43F2E",
     "100000000000000000000351EE786A818F3A1A16B", "1.3.132.0.30", "1.3.132.0.30"},
    {secp160k1, eckPrime, 20,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFAC73",
     "0",
     "7",
     "3B4C382CE37AA192A4019E763036F4F5DD4D7EBB",
     "938CF935318FDCED6BC28286531733C3F03C4FEE",
     "100000000000000000001B8FA16DFAB9ACA16B6B3", "1.3.132.0.9", "1.3.132.0.9"},
    {secp192r1, eckPrime, 24,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFC",
     "64210519E59C80E70FA7E9AB72243049FEB8DEECC146B9B1",
     "188DA80EB03090F67CBF20EB43A18800F4FF0AFD82FF1012",
     "7192B95FFC8DA78631011ED6B24CDD573F977A11E794811",
     "FFFFFFFFFFFFFFFFFFFFFFFF99DEF836146BC9B1B4D22831", "1.2.840.10045.3.1.1", "nistp192"},
    {secp192k1, eckPrime, 24,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFEE37",
     "0",
     "3",
     "DB4FF10EC057E9AE26B07D0280B7F4341DA5D1B1EAE06C7D",
     "9B2F2F6D9C5628A7844163D015BE86344082AA88D95E2F9D",
     "FFFFFFFFFFFFFFFFFFFFFFFE26F2FC170F69466A74DEFD8D", "1.3.132.0.31", "1.3.132.0.31"},
    {secp224r1, eckPrime, 28,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFE",
     "B4050A850C04B3ABF54132565044B0B7D7BFD8BA270B39432355FFB4",
     "B70E0CBD6BB4BF7F321390B94A03C1D356C21122343280D6115C1D21",
     "BD376388B5F723FB4C22DFE6CD4375A05A07476444D5819985007E34",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D", "1.3.132.0.33", "nistp224"},
    {secp224k1, eckPrime, 28,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFE56D",
     "0",
     "5",
     "A1455B334DF099DF30FC28A169A467E9E47075A90F7E650EB6B7A45C",
     "7E089FED7FBA344282CAFBD6F7E319F7C0B0BD59E2CA4BDB556D61A5",
     "10000000000000000000000000001DCE8D2EC6184CAF0A971769FB1F7", "1.3.132.0.32", "1.3.132.0.32"},
    {secp256r1, eckPrime, 32,
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
     "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
     "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
     "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
     "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551", "1.2.840.10045.3.1.7", "nistp256"},
    {secp256k1, eckPrime, 32,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F",
     "0",
     "7",
     "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798",
     "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", "1.3.132.0.10", "1.3.132.0.10"},
    {secp384r1, eckPrime, 48,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFC",
     "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC2AEF",
     "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E3872760AB7",
     "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA0E5F",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973", "1.3.132.0.34", "nistp384"},
    {secp521r1, eckPrime, 66,
     "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
     "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC",
     "51953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF109E156193951EC7E937B1652C0BD3BB1BF073573DF883D2C34F1EF451FD46B503F00",
     "C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D3DBAA14B5E77EFE75928FE1DC127A2FFA8DE3348B3C1856A429BF97E7E31C2E5BD66",
     "11839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E662C97EE72995EF42640C550B9013FAD0761353C7086A272C24088BE94769FD16650",
     "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409", "1.3.132.0.35", "nistp521"},
    {sect163r1, eckBinary, 21,
     "800000000000000000000000000000000000000C9",
     "7B6882CAAEFA84F9554FF8428BD88E246D2782AE2",
     "713612DCDDCB40AAB946BDA29CA91F73AF958AFD9",
     "369979697AB43897789566789567F787A7876A654",
     "435EDB42EFAFB2989D51FEFCE3C80988F41FF883",
     "3FFFFFFFFFFFFFFFFFFFF48AAB689C29CA710279B", "1.3.132.0.2", "1.3.132.0.2"},
    {sect163r2, eckBinary, 21,
     "800000000000000000000000000000000000000C9",
     "1",
     "20A601907B8C953CA1481EB10512F78744A3205FD",
     "3F0EBA16286A2D57EA0991168D4994637E8343E36",
     "D51FBC6C71A0094FA2CDD545B11C5C0C797324F1",
     "40000000000000000000292FE77E70C12A4234C33", "1.3.132.0.15", "1.3.132.0.15"},
    {sect163k1, eckBinary, 21,
     "800000000000000000000000000000000000000C9",
     "1",
     "1",
     "2FE13C0537BBC11ACAA07D793DE4E6D5E5C94EEE8",
     "289070FB05D38FF58321F2E800536D538CCDAA3D9",
     "4000000000000000000020108A2E0CC0D99F8A5EF", "1.3.132.0.1", "nistk163"},
    {sect193r1, eckBinary, 25,
     "2000000000000000000000000000000000000000000008001",
     "17858FEB7A98975169E171F77B4087DE098AC8A911DF7B01",
     "FDFB49BFE6C3A89FACADAA7A1E5BBC7CC1C2E5D831478814",
     "1F481BC5F0FF84A74AD6CDF6FDEF4BF6179625372D8C0C5E1",
     "25E399F2903712CCF3EA9E3A1AD17FB0B3201B6AF7CE1B05",
     "1000000000000000000000000C7F34A778F443ACC920EBA49", "1.3.132.0.24", "1.3.132.0.24"},
    {sect193r2, eckBinary, 25,
     "2000000000000000000000000000000000000000000008001",
     "163F35A5137C2CE3EA6ED8667190B0BC43ECD69977702709B",
     "C9BB9E8927D4D64C377E2AB2856A5B16E3EFB7F61D4316AE",
     "D9B67D192E0367C803F39E1A7E82CA14A651350AAE617E8F",
     "1CE94335607C304AC29E7DEFBD9CA01F596F927224CDECF6C",
     "10000000000000000000000015AAB561B005413CCD4EE99D5", "1.3.132.0.25", "1.3.132.0.25"},
    {sect233r1, eckBinary, 30,
     "20000000000000000000000000000000000000004000000000000000001",
     "1",
     "66647EDE6C332C7F8C0923BB58213B333B20E9CE4281FE115F7D8F90AD",
     "FAC9DFCBAC8313BB2139F1BB755FEF65BC391F8B36F8F8EB7371FD558B",
     "1006A08A41903350678E58528BEBF8A0BEFF867A7CA36716F7E01F81052",
     "1000000000000000000000000000013E974E72F8A6922031D2603CFE0D7", "1.3.132.0.27", "nistb233"},
    {sect233k1, eckBinary, 30,
     "20000000000000000000000000000000000000004000000000000000001",
     "0",
     "1",
     "17232BA853A7E731AF129F22FF4149563A419C26BF50A4C9D6EEFAD6126",
     "1DB537DECE819B7F70F555A67C427A8CD9BF18AEB9B56E0C11056FAE6A3",
     "8000000000000000000000000000069D5BB915BCD46EFB1AD5F173ABDF", "1.3.132.0.26", "nistk233"},
    {sect239k1, eckBinary, 30,
     "800000000000000000004000000000000000000000000000000000000001",
     "0",
     "1",
     "29A0B6A887A983E9730988A68727A8B2D126C44CC2CC7B2A6555193035DC",
     "76310804F12E549BDB011C103089E73510ACB275FC312A5DC6B76553F0CA",
     "2000000000000000000000000000005A79FEC67CB6E91F1C1DA800E478A5", "1.3.132.0.3", "1.3.132.0.3"},
    {sect283r1, eckBinary, 36,
     "800000000000000000000000000000000000000000000000000000000000000000010A1",
     "1",
     "27B680AC8B8596DA5A4AF8A19A0303FCA97FD7645309FA2A581485AF6263E313B79A2F5",
     "5F939258DB7DD90E1934F8C70B0DFEC2EED25B8557EAC9C80E2E198F8CDBECD86B12053",
     "3676854FE24141CB98FE6D4B20D02B4516FF702350EDDB0826779C813F0DF45BE8112F4",
     "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEF90399660FC938A90165B042A7CEFADB307", "1.3.132.0.17", "1.3.132.0.17"},
    {sect283k1, eckBinary, 36,
     "800000000000000000000000000000000000000000000000000000000000000000010A1",
     "0",
     "1",
     "503213F78CA44883F1A3B8162F188E553CD265F23C1567A16876913B0C2AC2458492836",
     "1CCDA380F1C9E318D90F95D07E5426FE87E45C0E8184698E45962364E34116177DD2259",
     "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE9AE2ED07577265DFF7F94451E061E163C61", "1.3.132.0.16", "nistk283"},
    {sect409r1, eckBinary, 52,
     "2000000000000000000000000000000000000000000000000000000000000000000000000000000008000000000000000000001",
     "1",
     "21A5C2C8EE9FEB5C4B9A753B7B476B7FD6422EF1F3DD674761FA99D6AC27C8A9A197B272822F6CD57A55AA4F50AE317B13545F",
     "15D4860D088DDB3496B0C6064756260441CDE4AF1771D4DB01FFE5B34E59703DC255A868A1180515603AEAB60794E54BB7996A7",
     "61B1CFAB6BE5F32BBFA78324ED106A7636B9C5A7BD198D0158AA4F5488D08F38514F1FDF4B4F40D2181B3681C364BA0273C706",
     "10000000000000000000000000000000000000000000000000001E2AAD6A612F33307BE5FA47C3C9E052F838164CD37D9A21173", "1.3.132.0.37", "nistb409"},
    {sect409k1, eckBinary, 52,
     "2000000000000000000000000000000000000000000000000000000000000000000000000000000008000000000000000000001",
     "0",
     "1",
     "60F05F658F49C1AD3AB1890F7184210EFD0987E307C84C27ACCFB8F9F67CC2C460189EB5AAAA62EE222EB1B35540CFE9023746",
     "1E369050B7C4E42ACBA1DACBF04299C3460782F918EA427E6325165E9EA10E3DA5F6C42E9C55215AA9CA27A5863EC48D8E0286B",
     "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE5F83B2D4EA20400EC4557D5ED3E3E7CA5B4B5C83B8E01E5FCF", "1.3.132.0.36", "nistk409"},
    {sect571r1, eckBinary, 72,
     "80000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000425",
     "1",
     "2F40E7E2221F295DE297117B7F3D62F5C6A97FFCB8CEFF1CD6BA8CE4A9A18AD84FFABBD8EFA59332BE7AD6756A66E294AFD185A78FF12AA520E4DE739BACA0C7FFEFF7F2955727A",
     "303001D34B856296C16C0D40D3CD7750A93D1D2955FA80AA5F40FC8DB7B2ABDBDE53950F4C0D293CDD711A35B67FB1499AE60038614F1394ABFA3B4C850D927E1E7769C8EEC2D19",
     "37BF27342DA639B6DCCFFFEB73D69D78C6C27A6009CBBCA1980F8533921E8A684423E43BAB08A576291AF8F461BB2A8B3531D2F0485C19B16E2F1516E23DD3C1A4827AF1B8AC15B",
     "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE661CE18FF55987308059B186823851EC7DD9CA1161DE93D5174D66E8382E9BB2FE84E47", "1.3.132.0.39", "1.3.132.0.39"},
    {sect571k1, eckBinary, 72,
     "80000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000425",
     "0",
     "1",
     "26EB7A859923FBC82189631F8103FE4AC9CA2970012D5D46024804801841CA44370958493B205E647DA304DB4CEB08CBBD1BA39494776FB988B47174DCA88C7E2945283A01C8972",
     "349DC807F4FBF374F4AEADE3BCA95314DD58CEC9F307A54FFC61EFC006D8A2C9D4979C0AC44AEA74FBEBBB9F772AEDCB620B01A7BA7AF1B320430C8591984F601CD4C143EF1C7A3",
     "20000000000000000000000000000000000000000000000000000000000000000000000131850E1F19A63E4B391A8DB917F4138B630D84BE5D639381E91DEB45CFE778F637C1001", "1.3.132.0.38", "nistt571"},
};
// sect571k1 is the last enumerator covered, so its value plus one is the number of rows. A curve
// appended after it needs a row and a new name in this assertion.
static_assert(std::size(Curves) == sect571k1 + 1, "one row per named curve");
// The row count alone would not notice two rows exchanged. Each row repeats its own enum value,
// which is compared with its index: if secp160r1 and secp160r2 were swapped, the count would still
// be right but the check would fail at i = 1.
constexpr bool CurvesInOrder() {
  for (std::size_t i = 0; i < std::size(Curves); ++i)
    if (Curves[i].Curve != static_cast<TQsECName>(i)) return false;
  return true;
}
// CurveRow indexes without looking at the Curve field, so a misplaced row would hand out the
// parameters of another curve. This makes it a build error instead.
static_assert(CurvesInOrder(), "rows in TQsECName order");

// The lookup relies on RaiseError not returning, since the array access follows it directly; the
// same holds for the other row accessors. The reference points into a static table and stays valid
// for the life of the program.
const TCipherRow& CipherRow(TQsSymmetricAlgorithm algorithm) {
  if (!InRange(algorithm, Ciphers)) QsUtils::RaiseError(seInvalidCipherAlgorithm);
  return Ciphers[algorithm];
}

// Accepts the NONE row as well, so a caller that uses Class must check it for null, as
// GetHashClass and GetHashSize do.
const THashRow& HashRow(TQsHashAlgorithm algorithm) {
  if (!InRange(algorithm, Hashes)) QsUtils::RaiseError(seInvalidHashAlgorithm);
  return Hashes[algorithm];
}

// Raises the same code as HashRow, so the error does not tell a bad MAC value from a bad hash
// value.
const THMACRow& HMACRow(TQsHMACAlgorithm algorithm) {
  if (!InRange(algorithm, HMACs)) QsUtils::RaiseError(seInvalidHashAlgorithm);
  return HMACs[algorithm];
}

// SignatureHashForKey also calls this purely for its range check.
const TAsymRow& AsymRow(TQsAsymmetricAlgorithm algorithm) {
  if (!InRange(algorithm, Asymmetric)) QsUtils::RaiseError(seInvalidPublicKeyAlgorithm);
  return Asymmetric[algorithm];
}

// The compile-time checks above guarantee that the row at this index belongs to the curve asked
// for.
const TNamedCurveParameters& CurveRow(TQsECName curve) {
  if (!InRange(curve, Curves)) QsUtils::RaiseError(seUnknownEllipticCurveId);
  return Curves[curve];
}

}  // namespace

// The caller owns the returned object, which already has its mode, key and IV. The key is passed
// on as given; GetKeySize tells the caller how many bytes the algorithm is listed with.
std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateCipher(TQsSymmetricAlgorithm algorithm, const TBytes& key,
                                                                 const TBytes& iv) {
  const TCipherRow& row = CipherRow(algorithm);
  auto cipher = row.Class->Create();
  // The mode comes from the row and not from the caller, so the value for aes128-ctr cannot end up
  // running in CBC mode.
  cipher->SetMode(row.Mode);
  cipher->SetKey(key);
  cipher->SetIV(iv);
  return cipher;
}

// Unlike CreateCipher, the caller chooses the mode, and no key or IV is set here: both remain the
// caller's task before the cipher is used.
std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateCipherEx(TQsSymmetricAlgorithmEx algorithm,
                                                                   TCipherMode mode) {
  if (!InRange(algorithm, CipherExClasses)) QsUtils::RaiseError(seInvalidCipherAlgorithm);
  auto cipher = CipherExClasses[algorithm]->Create();
  cipher->SetMode(mode);
  return cipher;
}

// Going through GetHashClass means that haNone raises an error here and does not reach Create with
// a null class.
std::unique_ptr<THashAlgorithm> CipherFactory::CreateHash(TQsHashAlgorithm algorithm) {
  return GetHashClass(algorithm)->Create();
}

THashClass CipherFactory::GetHashClass(TQsHashAlgorithm algorithm) {
  const THashRow& row = HashRow(algorithm);
  // The value can be in range and still have no implementation, which is the case for the NONE
  // row.
  if (!row.Class) QsUtils::RaiseError(seInvalidHashAlgorithm);
  return row.Class;
}

// The hash class is read straight from Hashes without a null check, because each row of HMACs
// names a real hash. A new MAC row must keep to that.
RefPtr<IHashTransform> CipherFactory::CreateHMAC(TQsHMACAlgorithm algorithm, const TBytes& key) {
  return RefPtr<IHashTransform>(new THMAC(Hashes[HMACRow(algorithm).Hash].Class, key));
}

// The full digest length in bytes, such as 32 for hmac-sha2-256; the table has no truncated MACs.
// A MAC and its -etm form give the same size.
int CipherFactory::GetHMACSize(TQsHMACAlgorithm algorithm) { return GetHashSize(HMACRow(algorithm).Hash); }
int CipherFactory::GetKeySize(TQsSymmetricAlgorithm algorithm) { return CipherRow(algorithm).KeySize; }
// In bytes: 16 for the AES rows, 8 for Blowfish, CAST-128 and 3DES, also in CTR mode.
int CipherFactory::GetBlockSize(TQsSymmetricAlgorithm algorithm) { return CipherRow(algorithm).BlockSize; }

int CipherFactory::GetHashSize(TQsHashAlgorithm algorithm) {
  const THashRow& row = HashRow(algorithm);
  // The NONE row yields 0 and not an error, so a size can be asked for without first testing for
  // haNone.
  return row.Class ? row.Class->DigestSize() : 0;
}

// Each cipher row has an SSH name, which matters because a std::string must not be built from a
// null pointer.
std::string CipherFactory::CipherToSSHName(TQsSymmetricAlgorithm algorithm) { return CipherRow(algorithm).SSHName; }

// Case is ignored, so "AES256-CTR" is found too. A cipher missing from CipherNameOrder cannot be
// found by name even when it has a row in Ciphers.
TQsSymmetricAlgorithm CipherFactory::SSHNameToCipher(const std::string& name) {
  for (TQsSymmetricAlgorithm a : CipherNameOrder)
    if (SameText(name, Ciphers[a].SSHName)) return a;
  // No return follows, here or in the other searches: RaiseError ends the function when the scan
  // finds nothing.
  QsUtils::RaiseError(seInvalidCipherAlgorithm);
}

// For EC this is the bare "ecdsa"; use AsymmetricAlgorithmToSSHKeyName for a complete key type
// name.
std::string CipherFactory::AsymmetricAlgorithmToSSHName(TQsAsymmetricAlgorithm algorithm) {
  return AsymRow(algorithm).SSHName;
}

// Builds the name of a key type. For EC, secp256r1 has the SSH name nistp256 and becomes
// "ecdsa-sha2-nistp256", while a curve without such a name uses its OID: secp256k1 becomes
// "ecdsa-sha2-1.3.132.0.10".
std::string CipherFactory::AsymmetricAlgorithmToSSHKeyName(TQsAsymmetricAlgorithm algorithm, TQsECName curve) {
  const TAsymRow& row = AsymRow(algorithm);
  // DSA and RSA names do not depend on a curve, so the curve argument is ignored and not even
  // range-checked.
  if (algorithm != aaEC) return row.SSHName;
  const std::string name = ECNameToSSHName(curve);
  // The x25519 row already holds the complete name ssh-ed25519, which takes no ECDSA prefix.
  return curve == x25519 ? name : "ecdsa-sha2-" + name;
}

std::string CipherFactory::HostKeyAlgorithmList(TQsAsymmetricAlgorithm algorithm) {
  return AsymRow(algorithm).HostKeyList;
}

// Chooses a hash from the key alone. To get the hash of a negotiated signature name, such as
// rsa-sha2-512, use SSHNameToSignatureHash, since this function returns SHA-1 for every RSA key.
TQsHashAlgorithm CipherFactory::SignatureHashForKey(TQsAsymmetricAlgorithm algorithm, TQsECName curve) {
  // The returned row is dropped; the call is there to raise the error for an invalid algorithm,
  // which would otherwise be taken for a non-EC key below.
  AsymRow(algorithm);
  if (algorithm != aaEC) return haSHA1;
  // Ed25519 hashes the message as part of the signature scheme, so there is no separate hash to
  // choose.
  if (curve == x25519) return haNone;
  // Size is in whole bytes, so the bit count may be rounded up: secp521r1 has 66 bytes and gives
  // 528. The limits still sort it correctly: 528 is above 384 and selects SHA-512, secp384r1 gives
  // exactly 384 and selects SHA-384, and secp256r1 gives 256 and selects SHA-256.
  const int bits = 8 * ECNameSize(curve);
  if (bits > 384) return haSHA2_512;
  if (bits > 256) return haSHA2_384;
  return haSHA2_256;
}

// Accepts key type names and signature names alike, so the three RSA names all lead to aaRSA. The
// hash they imply is lost here and has to be taken from SSHNameToSignatureHash.
TQsAsymmetricAlgorithm CipherFactory::SSHNameToAsymmetricAlgorithm(const std::string& name) {
  if (SameText(name, "ssh-dss")) return aaDSA;
  for (const char* rsa : {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"})
    if (SameText(name, rsa)) return aaRSA;
  // Comparing just the first five characters covers both the bare "ecdsa" and full names such as
  // "ecdsa-sha2-nistp384". The curve part is not examined, so a name with an unknown curve is
  // still reported as EC.
  if (SameText(name, "ssh-ed25519") || (name.size() >= 5 && SameText(name.substr(0, 5), "ecdsa"))) return aaEC;
  QsUtils::RaiseError(seInvalidPublicKeyAlgorithm);
}

// Here the whole name must match, apart from case. Of the ECDSA names just the three NIST curves
// listed are known; others raise an error although SSHNameToAsymmetricAlgorithm accepts them.
// haNone for ssh-ed25519 is a valid answer, not a failure.
TQsHashAlgorithm CipherFactory::SSHNameToSignatureHash(const std::string& name) {
  static const struct {
    const char* Name;
    TQsHashAlgorithm Hash;
  } known[] = {{"rsa-sha2-256", haSHA2_256},        {"ecdsa-sha2-nistp256", haSHA2_256},
               {"ecdsa-sha2-nistp384", haSHA2_384}, {"rsa-sha2-512", haSHA2_512},
               {"ecdsa-sha2-nistp521", haSHA2_512}, {"ssh-ed25519", haNone},
               {"ssh-rsa", haSHA1},                 {"ssh-dss", haSHA1}};
  for (const auto& k : known)
    if (SameText(name, k.Name)) return k.Hash;
  QsUtils::RaiseError(seUnknownSignatureAlgorithm);
}

std::string CipherFactory::AsymmetricAlgorithmToName(TQsAsymmetricAlgorithm algorithm) {
  return AsymRow(algorithm).Name;
}

// The index found is cast back to the enum, which is right as long as the rows keep the enum
// order. The names are the short ones, DSA, RSA and EC, not the SSH names.
TQsAsymmetricAlgorithm CipherFactory::NameToAsymmetricAlgorithm(const std::string& name) {
  for (std::size_t i = 0; i < std::size(Asymmetric); ++i)
    if (SameText(name, Asymmetric[i].Name)) return static_cast<TQsAsymmetricAlgorithm>(i);
  QsUtils::RaiseError(seInvalidPublicKeyAlgorithm);
}

std::string CipherFactory::HashToName(TQsHashAlgorithm algorithm) { return HashRow(algorithm).Name; }

// "NONE" is a valid name and returns the value of the first row. Spelling must otherwise match the
// table apart from case: "sha256" is found, "SHA-256" is not.
TQsHashAlgorithm CipherFactory::NameToHash(const std::string& name) {
  for (std::size_t i = 0; i < std::size(Hashes); ++i)
    if (SameText(name, Hashes[i].Name)) return static_cast<TQsHashAlgorithm>(i);
  QsUtils::RaiseError(seInvalidHashAlgorithm);
}

std::string CipherFactory::HMACToSSHName(TQsHMACAlgorithm algorithm) { return HMACRow(algorithm).SSHName; }

TQsHMACAlgorithm CipherFactory::SSHNameToHMAC(const std::string& name) {
  for (std::size_t i = 0; i < std::size(HMACs); ++i)
    if (SameExact(name, HMACs[i].SSHName)) return static_cast<TQsHMACAlgorithm>(i);
  QsUtils::RaiseError(seInvalidHashAlgorithm);
}

std::string CipherFactory::CompressionToSSHName(TQsCompressionAlgorithm algorithm) {
  if (!InRange(algorithm, Compressions)) QsUtils::RaiseError(seInvalidCompressionAlgorithm);
  return Compressions[algorithm];
}

TQsCompressionAlgorithm CipherFactory::SSHNameToCompression(const std::string& name) {
  for (std::size_t i = 0; i < std::size(Compressions); ++i)
    if (SameExact(name, Compressions[i])) return static_cast<TQsCompressionAlgorithm>(i);
  QsUtils::RaiseError(seInvalidCompressionAlgorithm);
}

// For Curve25519 the result is two names with a comma between them. It can go into a proposal list
// as it stands, but is not equal to the single name a peer sends back.
std::string CipherFactory::KeyExchangeToSSHName(TQsKeyExchangeAlgorithm algorithm) {
  if (!InRange(algorithm, KeyExchanges)) QsUtils::RaiseError(seInvalidKeyExchangeAlgorithm);
  return KeyExchanges[algorithm];
}

TQsKeyExchangeAlgorithm CipherFactory::SSHNameToKeyExchange(const std::string& name) {
  // Either name of the pair selects the same exchange; they are compared here because the first
  // table row holds them joined.
  if (name == "curve25519-sha256" || name == "curve25519-sha256@libssh.org") return keCurve25519Sha256;
  // Starts at 1 to leave out the joined row handled above.
  for (std::size_t i = 1; i < std::size(KeyExchanges); ++i)
    if (SameExact(name, KeyExchanges[i])) return static_cast<TQsKeyExchangeAlgorithm>(i);
  QsUtils::RaiseError(seInvalidKeyExchangeAlgorithm);
}

std::string CipherFactory::HashToOID(TQsHashAlgorithm algorithm) {
  // The range test must come first: it stops the evaluation before an invalid value is used as an
  // index. A valid value without an OID, the NONE row, raises the same error.
  if (!InRange(algorithm, Hashes) || !Hashes[algorithm].OID) QsUtils::RaiseError(seUnknownHashAlgorithm);
  return Hashes[algorithm].OID;
}

TQsHashAlgorithm CipherFactory::OIDToHash(const std::string& oid) {
  // An absent OID means no hash. This does not work in reverse, as HashToOID raises an error for
  // haNone.
  if (oid.empty()) return haNone;
  for (TQsHashAlgorithm h : HashOIDOrder)
    if (SameText(oid, Hashes[h].OID)) return h;
  QsUtils::RaiseError(seUnknownHashAlgorithm);
}

std::string CipherFactory::SignatureAlgorithmToOID(TQsSignatureAlgorithm algorithm) {
  // One error covers a value out of range, the unknown algorithm and the read-only rows. Rows
  // marked Writable must have an OID, because the return below builds a string from it.
  if (!InRange(algorithm, Signatures) || !Signatures[algorithm].Writable)
    QsUtils::RaiseError(seUnknownSignatureAlgorithm);
  return Signatures[algorithm].OID;
}

TQsSignatureAlgorithm CipherFactory::OIDToSignatureAlgorithm(const std::string& oid) {
  // An empty OID is reported as unknown without an error, whereas a non-empty OID that is not in
  // the table raises one.
  if (oid.empty()) return saUnknown;
  // Row 0 has no OID to compare, so the scan starts after it.
  for (std::size_t i = 1; i < std::size(Signatures); ++i)
    if (SameText(oid, Signatures[i].OID)) return static_cast<TQsSignatureAlgorithm>(i);
  QsUtils::RaiseError(seUnknownSignatureAlgorithm);
}

// Read-only rows are accepted here. A result of haNone means the row names no hash, and the caller
// has to get it from somewhere else.
TQsHashAlgorithm CipherFactory::SignatureAlgorithmToHash(TQsSignatureAlgorithm algorithm) {
  if (!InRange(algorithm, Signatures)) QsUtils::RaiseError(seUnknownSignatureAlgorithm);
  return Signatures[algorithm].Hash;
}

// Of the ten ciphers, the three AES-CBC rows and 3des-cbc have an OID; the others raise the same
// error as a value out of range.
std::string CipherFactory::CipherToOID(TQsSymmetricAlgorithm algorithm) {
  if (!InRange(algorithm, Ciphers) || !Ciphers[algorithm].OID) QsUtils::RaiseError(seCipherNotSupported);
  return Ciphers[algorithm].OID;
}

// Rows without an OID are passed over, since SameText treats null as no match. An empty OID
// therefore raises an error here, unlike in OIDToHash.
TQsSymmetricAlgorithm CipherFactory::OIDToCipher(const std::string& oid) {
  for (std::size_t i = 0; i < std::size(Ciphers); ++i)
    if (SameText(oid, Ciphers[i].OID)) return static_cast<TQsSymmetricAlgorithm>(i);
  QsUtils::RaiseError(seCipherNotSupported);
}

std::string CipherFactory::ECNameToSSHName(TQsECName curve) { return CurveRow(curve).SSHName; }
// The size in bytes, rounded up to whole bytes: 66 for secp521r1, as 521 bits fill 65 bytes and
// one bit more.
int CipherFactory::ECNameSize(TQsECName curve) { return CurveRow(curve).Size; }
std::string CipherFactory::ECNameToOId(TQsECName curve) { return CurveRow(curve).OId; }
// Returns a reference to the static row, so nothing is copied and the caller must not free it. The
// numbers are hexadecimal text without leading zeros, so their length can be shorter than the
// curve size suggests.
const TNamedCurveParameters& CipherFactory::NamedCurveParameters(TQsECName curve) { return CurveRow(curve); }
