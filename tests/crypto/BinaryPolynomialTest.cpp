// GF(2^m) polynomial arithmetic of TBigInteger against a Python oracle
// (integers as GF(2) polynomials: shift-and-XOR products, long division for
// the remainder, inverses as a^(2^m - 2)), over the NIST B-163, K-233, B-283,
// B-409 and B-571 polynomials, two SEC ones, x^64 + x^4 + x^3 + x + 1 and
// polynomials whose middle terms lie close to the degree.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/QsUtils.h"
#include "crypto/QsBigInteger.h"

namespace {

// Parses base 16 and hands ownership to the caller. A call such as Hex(r.A).get() is therefore
// valid only until the end of the full expression that holds the temporary.
std::unique_ptr<TBigInteger> Hex(const char* text) { return TBigInteger::CreateFromString(text, 16); }

// The polynomial with the given set bits (highest first), not prepared.
std::unique_ptr<TBigInteger> Poly(const std::vector<int>& bits) {
  // Builds the value bit by bit from 0, so {64, 4, 3, 1, 0} gives 2^64 + 0x1b. The result can be
  // passed to GetSetBits, but PolyReduce and PolyModInverse refuse it as a modulus until it has
  // been prepared.
  auto p = TBigInteger::CreateFromInt(0);
  for (int b : bits) p->SetBit(b);
  return p;
}

// Each list must start with its highest term, because the inverse test takes Terms.front() as the
// degree m. Entries are also picked up by that test automatically, so a polynomial that is not
// irreducible must be excluded there by name.
const struct {
  const char* Name;
  std::vector<int> Terms;
} Fields[] = {
    {"B-163", {163, 7, 6, 3, 0}}, {"K-233", {233, 74, 0}},       {"B-283", {283, 12, 7, 5, 0}},
    {"B-409", {409, 87, 0}},      {"B-571", {571, 10, 5, 2, 0}}, {"x64", {64, 4, 3, 1, 0}},
    {"sect113", {113, 9, 0}},     {"sect239", {239, 158, 0}},    {"x100", {100, 90, 0}},
    {"x96", {96, 95, 70, 64, 0}},
};

// Looks the name up by exact match and returns a fresh polynomial that is ready to serve as a
// modulus. The name has to be in the table: an unknown one records a test failure and yields null,
// and callers dereference the result directly.
std::unique_ptr<TBigInteger> Field(const std::string& name) {
  for (const auto& f : Fields)
    if (name == f.Name) {
      // Preparation has to happen here, before the first use, because reduction does not prepare a
      // modulus on its own; RefusedOperands checks that it rejects one.
      auto p = Poly(f.Terms);
      p->PrepareSetBits();
      return p;
    }
  ADD_FAILURE() << name;
  return nullptr;
}

// Passes only if f throws EQsError with both the expected code and the exact message, so an
// EQsError raised for another reason still fails the test. An exception of another type is not
// caught here and reaches the test framework.
void ExpectInvalidInput(const std::function<void()>& f) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const EQsError& e) {
    // These two checks tie the tests to the error text as well as the code, so rewording the
    // message in the library means changing this line too.
    EXPECT_EQ(e.ErrorCode, seInvalidInputArgs);
    EXPECT_EQ(e.Message, "Invalid input arguments");
  }
}

// Compares numbers and not strings, so leading zeros in the oracle's hex do not matter. The text
// in what names the field and the operation, which is needed because most calls sit in loops over
// many rows.
void ExpectHex(const std::unique_ptr<TBigInteger>& value, const char* hex, const std::string& what) {
  auto expected = Hex(hex);
  EXPECT_TRUE(value->Equals(expected.get())) << what << ": " << value->ToStringRadix(16) << " != " << hex;
  EXPECT_FALSE(value->IsNegative()) << what;
}

// A row of the oracle: the reduction of a, the product a * b and the square
// of a modulo the polynomial p of the named field, as hex.
void ExpectReduceMultiplySquare(const TBigInteger& a, const TBigInteger& b, const TBigInteger& p,
                                const std::string& field, const char* reduced, const char* product,
                                const char* square) {
  // The operands go in exactly as the row gives them. Since a may be longer than the modulus,
  // multiply and square must cope with an unreduced operand and still return the fully reduced
  // result.
  ExpectHex(a.PolyReduce(&p), reduced, field + " reduce");
  ExpectHex(a.PolyModMultiply(b, &p), product, field + " multiply");
  ExpectHex(a.PolyModSquare(&p), square, field + " square");
}

}  // namespace

// The long A values exercise repeated folding: in the first B-163 row A has 326 bits, twice the
// degree, while B has 163 bits and is already below it.
TEST(BinaryPolynomialTest, FieldArithmeticAgainstOracle) {
  // A (up to 2m bits, unreduced), B, A mod P, A*B, A^2, A^-1, A/B.
  const struct {
    // Every result column is taken modulo the field polynomial. Quotient is A times the inverse of
    // B, so B must not reduce to 0 in a new row, and neither may A, because it is inverted too.
    const char *Field, *A, *B, *Reduced, *Product, *Square, *Inverse, *Quotient;
  } rows[] = {
      {"B-163", "37c1d77cffb7decc0c5d96cf7f265beda9cf0c26ef4243ed52566bf9d7c55a45f8d1a6e55e9b9b1325",
       "5b37523a53b4a3ee20463513755ac0ecd5e6a0a2f", "468625634d4544cfd26a4df634457c290e5d5d2fe",
       "15d35988690ce4454e4df50201f51961b075b020c", "3a19ce2e01ac6ed2092b7cbb3c1ccf1721474ec64",
       "30a26c11a9533711fc38d3b29477dd74f1a74da8", "2c72b929ba4f34d37ec5171e9e861c15676768661"},
      {"B-163", "341a230cc8af11dd4eabbd1fcfb9809823beb1e6ba3ad7", "9a0b2361aed09b824ca87fc2bfb637dd5bae2d27",
       "30cc8af11dd4eabbd1fcfb9809823beb1e469d0b3", "3c47bb014fa0751107cc4da3344ec8c28ef0a1006",
       "e29c9c4e6a67bd3ba1b6f0b9fea386226f803ce8", "4e100ec7ccc9980885bdcde96b7f3d734f1cadf3f",
       "423262036b8b13a9d3af97bdea369c5abc7a87f8d"},
      {"K-233",
       "3e521d178403035c9a8c4668dc8f46a423cf9d330a5494d14cf1a4cc346363c23403800d9f4ad53a2f2b633f5f28807f0cbd41ff135342e"
       "825ce1",
       "1de699f071a5fd8e665a9dfdec6baecde5baf5d8bb09f2e9ea4765890e1",
       "4c61d06df0cc47698a97ff6a4796084d6235b97c639a86c7139391f4ea",
       "19afb7f3dfceb32c260752815e05fcae390ddacc66d706fd5ad556802aa",
       "4898fb3486ad99ed631752d7e73343049ea158dfbfbb9b62585fa48f11",
       "d4c7ce6628bfa224065034be01430e4ae4f7f30e82b5a4355c774d0053",
       "87814f0c77d7eb5ab6c45a878c1dee72bdeb787ae37c49bbd609f92ad"},
      {"K-233", "bda11a422acab59248b974bf416c30f1f0742a0e46c215b5fa5b0cdb18bd76",
       "1de26ad41ef88c279d937c990fad57dcafd3a7cfb366088155f476354b7",
       "11a422acab59248b974bf416c30f1f0742a0f3d8215b5fa5b0cdb18e3a6",
       "152f2e9e3fd2811bfe5afa93359d4508381489258ce6da74c29e1b2f675",
       "1a2351026c6a8ff0d53420aa60b0d83eedf727417d915df2d46907f80fb",
       "340237578350c174df07536939088c346f96f74a99184bc396c7fd2704",
       "179fac04b83a296dd2e3970d339632040d3f926bda4a3cca26516cef763"},
      {"B-283",
       "619df5c80f9be67fd4c1e84d0c3f0b2e73ae0eee45145f585675fd17737815438a5b507bda21c604af42ada0aea0eaa72870bdd63d2a5d1"
       "7644600e0bc896afbec9a66dbb8cb8",
       "7a5fbbe1030fe1ca1ab21554c6c4b370faf36fb78eda4fea394aba6a42ed19aa5bf365",
       "53aa84c0f5413fc9c6ff221f8bb55361b00de257b26cf5a33f003d041fc81eec910da31",
       "1264c0bc7499d456f3170159131b073ec924b7a49eebee3d83cd9018cb59f5870a4202f",
       "5bd714cbca34eba7d82715acf0f38b843b971a6e8d36ffb67c29b812c0cb11b3da0adc0",
       "55bb8a733095f3fbdce38bb6f500ca118115b8a4187dbbc2e427aa2023133615aa833bc",
       "7f1713be0038408ac799335c1619a5232f29acb522b57e0f585fc6661ff207efac05270"},
      {"B-283", "5f768f221a91b4e9dcc31d7b90ff191f0fed5ce26af1ac6da2e0126319a72180d908a3e29",
       "42be703f9a21be1355cca5db3c7b88e535f2002b9f7f89ec689c846b6b81ec64a66b263",
       "768f221a91b4e9dcc31d7b90ff191f0fed5ce26af1ac6da2e0126319a72180d90819657",
       "212b3bdf7261a41f3b3b206c0f48bb81be243adb5de1bcb6fd1c7bd25dc578c836a3647",
       "7632212bc8718bbceaf1c0a996edacf44521754e82fa98aa1ec336fdb2e4ea35dbd883a",
       "1dc61e2fd726276354d922747f727b3deb2ca407a0606a0ac4fdc5b7d0765a2f0369c93",
       "494a5917629ca49e63af3b3de91352f91daca92cbd6313ad5bcb202049f095d635c8514"},
      {"B-409",
       "4ce5e4114d10ed20eb98ea70df2d25609be3c444a62e8d1eac030bab1534b2a57e606d09cf94d2e06b36b9ea43d486f4f14cc599fac75f4"
       "e45815c00d3d2d68c20053f91ed953cc89b41f339a6840473b8248ac03649d6442260559d7e7902c89680e98c5884",
       "13e6e9943e94334742de49bbbb458d39fd583eb0286ecec43432c6bc8fd442ec56309d2d31f0231deef435140ba6f09be38fcbb",
       "123bffe1eb0eb0f3d64362c4da41d974d36d93a3232d39f672dd4e4e5413c7e2844825b7dccdae39a21799975c0dede37e98dfb",
       "14efe114456cb2a923cfbb82bcda437a190d6ca6332185cade1385e0b0de51c85e074c25fad768c38827c9d9956f4fc76ce5d32",
       "8316a7bfefff05ae37946a22d46b96e8da4902db47391d6db61d54e8a59f887dd7ce69b083f746827653d42d1f544b605bdde7",
       "15f932915953439eef1ee58270f02295afa54dcce1854cfb8811c8cbae46b7e59dcb9d35fce820ef583d2a8082fecddf5891015",
       "115912c83f88407441afe75d1e3a768df69b56e5b47b40c63ca010576116457af1ed31e3f758f52647a96d1bc9fe35cc8f82b0b"},
      {"B-409",
       "38ccde1e498e0b0d13f8bb730c67a2cb603c161677a22873705bdd1259227301507a4f34f2e25394dbda118b3d0d125a162d85c6",
       "1c440a6bdef9f4b0ecb476f9f61d62f48f8f1642f2a44422f862cec6965c425b110d30a9d411e83fb7eca2fe6160abb7e3b9a59",
       "ccde1e498e0b0d13f8bb730c67a2cb603c161677a22873705bdd1259227301507a4f34f2e25394d5da118b3d0d125a162d85da",
       "149441326788c29af2b9adb68de366787d3309d6280ee5d572c9bfcfb198b19c733e89912a2f533b6a9bad5862e418df16d0ad3",
       "1686938fb00fb5c24f46f40739438c1c3feb123b28ed7d0394a4bf7567c27ca0506ad118b159a0f9fac194c0b9eac59c831f96c",
       "1f1bfc23aae30883be3c6f5abf5bac99a8ad82860b215b61f3f8c1bb8f36d042986dd2c2bdbc032e559cd11d7a9b6a4eaa63faa",
       "1ad88a74e673609f0ea71baba4c445f0bb377e111b9297e886a7982e509eab900de6537c3ea28a9eae64a03c7ac11649c1d2dc9"},
      {"B-571",
       "1a0f41e345c182ead5c02a25c8e40952a69ac037848b772ac954c33173f9f7b59ecf105c6cf0c200ae623f49a7a58cb216749af1ab87be1"
       "90afbe86a2a4face3cfe64c5f17603f600fb75e12400dfacf737131b1b0b480ac7a0c5d55ed4a06caf735c5cde055b6c1e6c246cca24337"
       "7202aed9b49fe4dd0d2671eff4116bb4f69ceaf6e655f6aa8e18a60ed2e83592",
       "34f002c0a8e9f78fecdeeb79f3c55481454929e46978debe82ce7ffcad8f6bd6ceebb95517f1efe987474ab58c0d341131d9da7dad51d4e"
       "98dc6d62bea75defe8cbb19dc55cd6e1",
       "1d409bc2fdf8213483edb14bd4abd1a7cef2f5c30afd6b978455847697f9483a1ecc724bce63222b868af611fe9f8d1274dbcda7963b79a"
       "04a5f77338d3172fdca8575d562de2d2",
       "d6548abbbbbfec83202d19482cb333f564329fbc52658aeaed3c68431899f8cd7ab107b4979b859d8a2eeb5859727f2dc934f2febbaafa7"
       "1604cb4e0827845b59c6be56ce9951d",
       "1ebe358a33443d18ad614a56532a4a2be82d044bec9896cadc09468357c1317c1a621c39d281d2030119dd8e0a93580502974a8155d20c7"
       "707b1c4da3fa44b3eedcf398a3eeccd",
       "f5fe42f008dba5abbdf41dbdfa83041437ae5bc2bfeb9b33ca0683af478ffb7f89b444ca2e48aaf5b08c441745d3c5080262aa9669d36e2"
       "32c3adc053309403749473cc2d281a6",
       "11c23a44986db79121d37bca1f0374d9a76988ca49fe90daa94be4ef4df831df660b07adf8d3e6203e5b4ed7080947cd731f6c5514ffd39"
       "2d456f4618804efe4535553beb70f728"},
      {"B-571",
       "4dbf539fde83bc134dccef77e19cfa0816c60a7fec073ffed92a28292996b98c8ae407f6b44ac6556a435a0e3ecce515c900bbc04c7dae9"
       "d4c7497b8b849a411a377cf5a8a356a49798bf36c",
       "356f95be6f3d77765b1f48d33cc8deaa68268ccaf9a1f46c738235ffaf06a5c67977f531643087af6f5ad05f20c770621477ba6f7fa45fb"
       "a52fff42c5747ba38c9127883ab0c1f",
       "683bc134dccef77e19cfa0816c60a7fec073ffed92a28292996b98c8ae407f6b44ac6556a435a0e3ecce515c900bbc04c7dae9d4c7497b8"
       "b849a411a377cf5a8a354d8f4549dc1b",
       "6624920a34b62898919bb7dc038be836c55ccfdc575fa3b2a8faedc70c2f792174c5b52e8e30736bce905b92134d7de8bb455791a746c94"
       "a0506dbdd8a5e3bc887546f7311e119c",
       "5eea5b253c23e17cabf190b2ae7d6417564e9d75fe4788ec1b84df27423be28f25acb8dbeea3c074bd1a8f2ee232f924903ce0afdf4524f"
       "51bccf1be78f1b63727803a90113763c",
       "6b4da770c6e5f4039a16489e89b6477aa90fe3b7915fc7e8b16d5a7faba3663590027330f25f798f4589f0bf758e71d9635e06befe46a6a"
       "112035794781db9eda287aa61f1649c6",
       "1293e64097fa5d9f4a970a1b226dcd0196d18889262363e3cdbb9158c4434c25116b7b62fe6e4f21e9428f402134811c45af87282325757"
       "0b333e289d3959b9cd84ca615d9851dc"},
      {"x64", "d6ebf52a1b227b5101f752bc3f108ac5", "5d0a2a43fa69b705", "a32bb63379426840", "aeb4fb4308c456d3",
       "b9367ab5a29c672d", "bf91c55670b7d1ec", "8cfce594d8692777"},
      {"x64", "b998b61a250e2e001224f4790", "b7fd3194ee8bfa0d", "50e2e0f8dc3ff246", "95e28d6870f91184",
       "fa57193e490311cf", "eada519476b32be3", "a696e0dbe0ee5b9e"},
      {"sect113", "205a7a94b86cf6aba6d33cb78f009528b743c8bf486e6994b3cc17d11", "1a171b81bdf65cf94926d0fbc218b",
       "1f7f1eb1f87f989d69c19a18f0817", "50e51de9a3efbdeb5809557033ce", "eecbea84ee6291ebf50aeba1b59f",
       "12737db27976881cafae3e0f863a0", "15e93a238ed7acf7f3ef28c7adf6f"},
      {"sect113", "13917d2f5ddb2d707019361b86236bdb153e2b", "10a37ed6463180803b5b6070b9849",
       "1db2d707019361b8630f36e84f585", "abb6fe502e0147aad445c59abb3d", "adb2d63ddf901ed501b5c39b541b",
       "18fb4711d694b3de3ae264a13f88c", "7d73797bab3fcd9c56de27dc21ae"},
      {"sect239",
       "bc3c5a048e468c472ffbd06ad77d09fb253be39b972dbea0045a9a2c9608b2033a07f4e48c8b756a7ac12766b748647d39cea090dd7b1fe"
       "477bbd87",
       "67170ac92aa66161642dcce67426dde3aa614163e669cc3452832ef936af",
       "2e2706fc139f2c1d57c816628d3982af8a24dd10200bf5a44598920fa800",
       "24cd28ad4e2a93d7490523ca1645d6010ebe8c8b5d5862d2a9b734b4ff77",
       "1ca883fa8446b7bef73802fe0cf057a7336ab19400176f5601ac757fd0ca",
       "20e3e851c53a20ae8d58c42b0b2565b9eec690c3f96a0a13af582f92bd2b",
       "1d00beb9e4606c2509e9ea610045a2d82042fd887cca6ac1d1b6f1bdf388"},
      {"sect239", "156d302f0611ec6d6b5b8cec30d2a4001cd8d9219659889f30658609e6aca3c",
       "783453af6946c344b264d1b7b3838f2d28381afde707492bca68261c8619",
       "5302f0611ec6d6b5b865830d2a4001cd8d9219659889f30658609e6ac891",
       "1cf4ccd3d007e2d77bec22dd702348a92bb76bfd0688bc6d99f6cf430042",
       "447c7434f2c272933397b06de26d8a279e953836cc9c90e0735d3f00d5b8",
       "22731782e19843681c89f4ee4a823a06fb432faad368a7c955efd94040d5",
       "669bbd69ff88099d0d66cd18331af169d5c0c1321b247ad8070be3e92079"},
  };
  // Worked reduction for the second x64 row: A splits into the high part b998b61a2 and the low
  // part 50e2e001224f4790. As x^64 equals 0x1b, the high part times 0x1b without carries is
  // f9fe70b5d6, and XOR with the low part gives 50e2e0f8dc3ff246, the Reduced column. That product
  // has only 40 bits, so one fold is enough.
  for (const auto& r : rows) {
    auto p = Field(r.Field);
    auto a = Hex(r.A);
    auto b = Hex(r.B);
    ExpectReduceMultiplySquare(*a, *b, *p, r.Field, r.Reduced, r.Product, r.Square);
    // The product must not depend on operand order. Swapping also puts the possibly unreduced A
    // into the argument position, where the call above had B.
    ExpectHex(b->PolyModMultiply(*a, p.get()), r.Product, std::string(r.Field) + " multiply swapped");
    // Passes one object as both operands and expects the value that PolyModSquare gave, so the
    // squaring path and the general product are held to the same number.
    ExpectHex(a->PolyModMultiply(*a, p.get()), r.Square, std::string(r.Field) + " multiply by itself");
    // A need not be reduced first: it is congruent to A mod P, so both have the same inverse.
    ExpectHex(a->PolyModInverse(p.get()), r.Inverse, std::string(r.Field) + " inverse");
    // Division depends on inverting b, the argument, and not a; exchanging the two would give the
    // reciprocal of the Quotient column.
    ExpectHex(a->PolyModDivide(*b, p.get()), r.Quotient, std::string(r.Field) + " divide");
    // Operands stay unchanged.
    EXPECT_TRUE(a->Equals(Hex(r.A).get()));
  }
}

// With x^100 = x^90 + 1, bit 159 folds to bits 149 and 59. Bit 149 is in the same 32-bit word, 128
// to 159, that is being cleared, so one pass over that word leaves new bits behind and it has to
// be folded again.
TEST(BinaryPolynomialTest, MiddleTermsNearTheDegree) {
  // Terms within 32 of the degree fold bits back into the word being
  // cleared; the result must still end below degree m.
  const struct {
    // There are no inverse or quotient columns, because neither modulus is irreducible and some
    // non-zero elements have no inverse. The x100 squares show only the digits 0, 1, 4 and 5: a
    // square has even exponents only, and folding by x^100 = x^90 + 1 keeps them even.
    const char *Field, *A, *B, *Reduced, *Product, *Square;
  } rows[] = {
      {"x100", "ee82382008137c77e795f95074c40d54a37c79af857582b6309b5d57d975edd84717f356ed0",
       "59855c92d0de61f7d20afa646caacb", "a8257add9a6481d68cb24b60b", "c4cd86dffa3466761bf28c76d",
       "1544011105000004544150101"},
      {"x100", "514f00f32dad85bc7877b89cd3502bf0cdde3dcc49444ad66329d498bbf283df607affe1673",
       "ae83f511f2d84de59c396b667db890", "c7d49193c1687dd11dc2f3c55", "129bcf7cc00afa1e26b8f19b0",
       "4514415405104010150541411"},
      {"x96", "e0e3d7926ee5a69abb1a5fe466e278ffc3f08539a5f153703e68342bf84cdb1cb53d472c",
       "4a2b6d30a2b04ea3394d743a1fbf9", "b6f048c82c6154d6b7084f5b", "e2ff7c4de3d59139ba8511ec",
       "81abdf8fa56bdddd42bbda35"},
      {"x96", "d21b7c0794f46d08764fa2d97bc36d30d4270c0d88ce4a0077e847e02aaefe554887592d",
       "52f075bddde76eb921de6c9976515", "d789c3680c3e5a9465d09673", "d5e40ccfd3d0898b8a4a6141",
       "1790d5d09bb9a423f86d3a14"},
  };
  for (const auto& r : rows) {
    auto p = Field(r.Field);
    auto a = Hex(r.A);
    auto b = Hex(r.B);
    ExpectReduceMultiplySquare(*a, *b, *p, r.Field, r.Reduced, r.Product, r.Square);
  }
}

TEST(BinaryPolynomialTest, InverseTimesElementIsOne) {
  // For every irreducible field polynomial above: A * A^-1 = 1 for
  // pseudo-random non-zero A below the degree, and the inverse of 1 is 1.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  // A xorshift generator with a fixed start value, so each run tests the same elements and a
  // failure can be repeated. The state must never be 0, since zero maps to itself. It is captured
  // by reference and runs on from one field to the next, so reordering Fields changes the elements
  // drawn.
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state);
  };
  for (const auto& f : Fields) {
    // An element that shares a factor with the modulus has no inverse, so the identity below would
    // not hold for it. For example, x^100 + x^90 + 1 is the square of x^50 + x^45 + 1.
    if (std::string(f.Name) == "x100" || std::string(f.Name) == "x96") continue;  // not irreducible
    auto p = Field(f.Name);
    auto one = TBigInteger::CreateFromInt(1);
    ExpectHex(one->PolyModInverse(p.get()), "1", f.Name);
    const int m = f.Terms.front();
    for (int i = 0; i < 40; ++i) {
      // Rounds up to whole words that hold bits 0 to m - 1: m = 163 gives 6 words and m = 64 gives
      // 2.
      std::vector<std::uint32_t> words(static_cast<std::size_t>((m + 31) / 32));
      for (auto& w : words) w = next();
      // Cuts the element to below degree m. For m = 163 the remainder is 3, so the mask 7 keeps
      // bits 160 to 162 of the top word. When m is a multiple of 32 the top word is used in full,
      // and the mask would be 0 and wipe it, hence the condition.
      if (m % 32) words.front() &= (1u << (m % 32)) - 1;  // most significant first
      auto a = TBigInteger::CreateFromWords(words);
      // Zero has no inverse and PolyModInverse would throw, so such a draw is skipped and not
      // replaced.
      if (a->IsZero()) continue;
      auto inv = a->PolyModInverse(p.get());
      // At most m bits means a degree below m. This needs its own check, because the
      // multiplication below reduces its result and would accept an inverse that was only
      // congruent to the right one.
      EXPECT_LT(inv->BitCount(), m + 1);
      ExpectHex(a->PolyModMultiply(*inv, p.get()), "1", f.Name);
      // Dividing an element by itself must also give 1, which checks that PolyModDivide agrees
      // with the inverse just tested.
      ExpectHex(a->PolyModDivide(*a, p.get()), "1", f.Name);
    }
  }
}

TEST(BinaryPolynomialTest, FieldPolynomialPreparation) {
  auto b163 = Poly({163, 7, 6, 3, 0});
  // GetSetBits is called without PrepareSetBits, so it has to prepare the polynomial itself. The
  // exponents come back highest first, for a pentanomial here and a trinomial on the next line.
  EXPECT_EQ(b163->GetSetBits(), (std::vector<int>{163, 7, 6, 3, 0}));
  EXPECT_EQ(Poly({233, 74, 0})->GetSetBits(), (std::vector<int>{233, 74, 0}));
  // Four terms, a binomial, six terms, no constant term, a negative value:
  // refused, and the list stays empty (a second attempt fails again).
  const std::vector<std::vector<int>> refused = {{163, 7, 6, 0}, {64, 0}, {99, 7, 6, 5, 3, 0}, {163, 7, 6}};
  // A fresh polynomial is made for each list and the three calls run in order, so the second and
  // third show that a failed preparation leaves nothing usable behind. The last list has three
  // terms, an accepted count, which leaves the missing constant term as the reason for refusal.
  for (const auto& bits : refused) {
    auto p = Poly(bits);
    ExpectInvalidInput([&] { p->PrepareSetBits(); });
    ExpectInvalidInput([&] { p->GetSetBits(); });
    ExpectInvalidInput([&] { TBigInteger::CreateFromInt(5)->PolyReduce(p.get()); });
  }
  // The shape is acceptable, three terms including the constant one, so the sign alone must cause
  // the refusal.
  auto negative = Poly({163, 7, 0})->Negate();
  ExpectInvalidInput([&] { negative->PrepareSetBits(); });
}

TEST(BinaryPolynomialTest, RefusedOperands) {
  auto a = Hex("123456789abcdef");
  // No polynomial, or one that was never prepared.
  ExpectInvalidInput([&] { a->PolyReduce(nullptr); });
  // The modulus is a pointer and may be null, which has to end in the usual exception and not in a
  // dereference.
  ExpectInvalidInput([&] { a->PolyModMultiply(*a, nullptr); });
  // These are the same terms that Field("B-163") prepares further down, so the lack of preparation
  // is the only difference between this refused modulus and the accepted one.
  auto unprepared = Poly({163, 7, 6, 3, 0});
  ExpectInvalidInput([&] { a->PolyReduce(unprepared.get()); });
  ExpectInvalidInput([&] { a->PolyModInverse(unprepared.get()); });
  // Elements that reduce to 0 have no inverse.
  auto p = Field("B-163");
  // Zero itself, then P, then P times x^5. The last two are non-zero as integers but reduce to 0,
  // so the test for zero has to come after the reduction and not before it.
  ExpectInvalidInput([&] { TBigInteger::CreateFromInt(0)->PolyModInverse(p.get()); });
  ExpectInvalidInput([&] { p->PolyModInverse(p.get()); });
  ExpectInvalidInput([&] { p->ShiftLeft(5)->PolyModInverse(p.get()); });
  // The dividend is a valid element; the refusal comes from the divisor, which has no inverse.
  ExpectInvalidInput([&] { a->PolyModDivide(*TBigInteger::CreateFromInt(0), p.get()); });
  // Negative operands.
  ExpectInvalidInput([&] { TBigInteger::CreateFromInt(-3)->PolyReduce(p.get()); });
  // The sign is checked on the argument too, not just on the object the method is called on.
  ExpectInvalidInput([&] { a->PolyModMultiply(*TBigInteger::CreateFromInt(-3), p.get()); });
}

// With m = 64 the degree starts a new word, so no bits of that word belong to the result and it
// must end up entirely zero.
TEST(BinaryPolynomialTest, DegreeMultipleOf32ClearsTheTopWord) {
  // x^64 + x^4 + x^3 + x + 1: x^64 = x^4 + x^3 + x + 1 = 0x1b, and the
  // all-ones 128-bit value (Python oracle).
  auto p = Field("x64");
  ExpectHex(Hex("10000000000000000")->PolyReduce(p.get()), "1b", "x^64");
  // The high half of all ones times 0x1b is x^67 + x^64 + x^3 + 1, which still reaches past the
  // degree. Its low part is 9, and its upper part, also 9, folds once more to 0xc3. So the low
  // byte is ff ^ 09 ^ c3 = 35, and the other bytes stay ff.
  ExpectHex(Hex("ffffffffffffffffffffffffffffffff")->PolyReduce(p.get()), "ffffffffffffff35", "all ones");
  // All 64 bits are set but the degree is 63, so the value must come back unchanged; a reduction
  // that started one bit too low would alter it.
  ExpectHex(Hex("ffffffffffffffff")->PolyReduce(p.get()), "ffffffffffffffff", "below degree");
  ExpectHex(TBigInteger::CreateFromInt(0)->PolyReduce(p.get()), "0", "zero");
}

TEST(BinaryPolynomialTest, CarryLessProducts) {
  std::uint32_t hi = 0, lo = 0;
  // The square of a polynomial with bits 0 to 31 set has exactly the even bits 0 to 62 set, which
  // is 0x55555555 in both halves. An ordinary integer product would give 0xFFFFFFFE and
  // 0x00000001, so this value tells the two kinds of multiplication apart.
  TBigInteger::ClMul32(0xFFFFFFFFu, 0xFFFFFFFFu, hi, lo);
  EXPECT_EQ(hi, 0x55555555u);  // a carry-less square spreads the bits
  EXPECT_EQ(lo, 0x55555555u);
  const struct {
    std::uint64_t A, B;
    const char* Product;
  } rows[] = {
      {0x8db1cec0d7a245abull, 0xb3402c21a34202d8ull, "5e006b8890d533214bd6644a46989ea8"},
      {0x4f43b8ae9c45c1a0ull, 0xd2aca29f0297efbbull, "3036aec8d7238d3382b4b8f93941d1e0"},
      {0x911191a9a5735623ull, 0x123245bc1eb1f373ull, "08290df58fd89afed01b482afd29a1f5"},
      {0xef5e4cb2dde39ed2ull, 0x2b529e0e00fb7addull, "1b9459ab88f8e0018f821973db2ef7aa"},
  };
  for (const auto& r : rows) {
    std::uint32_t out[4];
    // Each operand is passed as its high word and then its low word, while out is filled with the
    // least significant word first. That is why the words are printed from out[3] down to out[0].
    TBigInteger::ClMul64(static_cast<std::uint32_t>(r.A >> 32), static_cast<std::uint32_t>(r.A),
                         static_cast<std::uint32_t>(r.B >> 32), static_cast<std::uint32_t>(r.B), out);
    char text[33];
    // The padding to eight digits matters because strings are compared: the third product begins
    // with 08290df5 and would lose its leading zero. Four words of eight digits and the terminator
    // fill the 33 characters.
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", out[3], out[2], out[1], out[0]);
    EXPECT_EQ(std::string(text), r.Product);
    // With zero high halves the 64 x 64 product is the 32 x 32 one.
    TBigInteger::ClMul32(static_cast<std::uint32_t>(r.A), static_cast<std::uint32_t>(r.B), hi, lo);
    // Two 32-bit factors have degree 31 at most, so their product has degree 62 at most and fits
    // in the two low words.
    TBigInteger::ClMul64(0, static_cast<std::uint32_t>(r.A), 0, static_cast<std::uint32_t>(r.B), out);
    EXPECT_EQ(out[0], lo);
    EXPECT_EQ(out[1], hi);
    // The OR is zero only if both upper words are zero, so one check covers the pair.
    EXPECT_EQ(out[2] | out[3], 0u);
  }
}

TEST(BinaryPolynomialTest, HighestBit) {
  // The position counts from 1, so 0x100 gives 9, and 0 is left as the answer for a word with no
  // bits set. Pairs such as 0xFF and 0x100, or 0x00FFFFFF and 0x01000000, sit on either side of a
  // byte boundary.
  const struct {
    std::uint32_t Word;
    int Bits;
  } rows[] = {{0, 0},           {1, 1},           {0xFF, 8},        {0x100, 9},        {0x8000, 16},     {0x12345, 17},
              {0x00FFFFFF, 24}, {0x01000000, 25}, {0x7FFFFFFF, 31}, {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
  for (const auto& r : rows) EXPECT_EQ(TBigInteger::HighestBit(r.Word), r.Bits) << r.Word;
}

TEST(BinaryPolynomialTest, OnePolynomialServesSeveralThreads) {
  // Threads prepare the same fresh polynomial at once and then use it.
  auto p = Poly({283, 12, 7, 5, 0});
  // The element is longer than 283 bits, so the threads also reduce it while they share the
  // modulus. Both a and p are shared by all of them without a lock in this test.
  auto a = Hex("123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  // The threads only count their mismatches, and the assertion is made once on the main thread
  // after they have finished.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // This call must come first in each thread, because it is what prepares p; the modular
      // operations that follow would refuse an unprepared polynomial. Every thread must see the
      // complete list, whichever one did the preparation.
      if (p->GetSetBits() != std::vector<int>{283, 12, 7, 5, 0}) ++wrong;
      auto inv = a->PolyModInverse(p.get());
      // The inverse is verified through the product, so each thread runs both operations on the
      // shared polynomial and needs no stored oracle value.
      if (!a->PolyModMultiply(*inv, p.get())->Equals(TBigInteger::CreateFromInt(1).get())) ++wrong;
    });
  // Joining must come before the counter is read and before the locals that the lambdas hold by
  // reference go out of scope. Destroying a std::thread that is still joinable would end the
  // program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}
