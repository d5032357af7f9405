// The MODP prime groups against the published primes.
#include <gtest/gtest.h>

#include <string>

#include "base/QsUtils.h"
#include "crypto/QsModpGroups.h"

namespace {

// Takes the remainder byte by byte from the most significant end, so no big integer is needed. For
// the bytes 1, 0 and m = 7, r goes from 1 to 256 % 7 = 4. With m up to 97 the intermediate value
// stays below 25000, well within an int.
int ModSmall(const TBytes& n, int m) {
  int r = 0;
  for (Byte b : n) r = (r * 256 + b) % m;
  return r;
}

struct ModpCase {
  int Group;
  std::size_t Bits;
  const char* Head;
  const char* Tail;
};

// Heads and tails from `openssl genpkey -genparam -algorithm DH -pkeyopt
// group:modp_<bits>` (group 2 from RFC 2409).
TEST(ModpGroups, MatchPublishedPrimes) {
  const ModpCase cases[] = {
      {2, 1024, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "49286651ECE65381FFFFFFFFFFFFFFFF"},
      {5, 1536, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "F1746C08CA237327FFFFFFFFFFFFFFFF"},
      {14, 2048, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "15728E5A8AACAA68FFFFFFFFFFFFFFFF"},
      {15, 3072, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "4B82D120A93AD2CAFFFFFFFFFFFFFFFF"},
      {16, 4096, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "4DF435C934063199FFFFFFFFFFFFFFFF"},
      {17, 6144, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "E694F91E6DCC4024FFFFFFFFFFFFFFFF"},
      {18, 8192, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "60C980DD98EDD3DFFFFFFFFFFFFFFFFF"},
  };
  for (const ModpCase& c : cases) {
    SCOPED_TRACE(c.Group);
    const std::string hex = QsModpGroups::ModpPrimeHex(c.Group);
    // One hex digit holds four bits, so 1024 bits give 256 digits. The check stops the test on a
    // mismatch, before substr below relies on at least 32 digits.
    ASSERT_EQ(hex.size(), c.Bits / 4);
    EXPECT_EQ(hex.substr(0, 32), c.Head);
    EXPECT_EQ(hex.substr(hex.size() - 32), c.Tail);
    const TBytes p = QsModpGroups::ModpPrimeBytes(c.Group);
    ASSERT_EQ(p.size(), c.Bits / 8);
    // A safe prime: neither p nor (p - 1) / 2 has a small factor.
    for (int q : {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97}) {
      const int r = ModSmall(p, q);
      EXPECT_NE(r, 0) << q;
      // (q + 1) / 2 is the inverse of 2 modulo an odd q, which is why the list starts at 3. For q
      // = 7 and r = 5: (5 - 1 + 7) % 7 = 4, and 4 * 4 % 7 = 2, which is (5 - 1) / 2. Adding q
      // keeps the value from going negative when r is 0.
      EXPECT_NE((r - 1 + q) % q * ((q + 1) / 2) % q, 0) << q;  // (p - 1) / 2 mod q
    }
  }
  // One prime is compared in full, since the checks above look at 32 digits on either end and at
  // small factors.
  EXPECT_EQ(std::string(QsModpGroups::ModpPrimeHex(14)),
            "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
            "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
            "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
            "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
            "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
            "15728E5A8AACAA68FFFFFFFFFFFFFFFF");
  // For a group number it doesn't have, the text form returns null while the byte form throws, so
  // callers of the first must test the pointer.
  EXPECT_EQ(QsModpGroups::ModpPrimeHex(3), nullptr);
  EXPECT_THROW(QsModpGroups::ModpPrimeBytes(1), EQsError);
}

}  // namespace
