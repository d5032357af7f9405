// Constant-time check of the TLS 1.0-1.2 DHE key exchange under valgrind,
// both ends as the handshake runs them (TQsDheKeyExchange): every octet the
// random source hands out is marked undefined with
// VALGRIND_MAKE_MEM_UNDEFINED, so memcheck reports each conditional jump
// and each memory address computed from an exponent or a shared value Z;
// what the protocol shows (the public values, the count of Z's leading zero
// octets on the server, whether a client's Z was short) is declared public
// by the code itself (QsCryptoBytes::Declassify), and the pre-master secrets
// are marked defined only once they are complete.
// - "server": the server's key of ServerKeyExchange (a fresh exponent and
//   g^x mod p as minimal octets) and the pre-master secret from a client's
//   Yc (Z without its leading zero octets);
// - "client": the client's exchange with a server's Ys (exponents drawn
//   until Z is as long as p, then Yc);
// each for a 1024-bit p (64-octet exponents) and a 2048-bit p (128-octet
// exponents), with exponents whose first octets are zero among them.
// "control" runs the exchange the way it was once written (the exponent
// read with CreateFromBytes, a branch on its first octet, ModPow and the
// trimmed result) and must be reported.
// Each group runs on the portable code and on every hardware path valgrind
// can emulate (ConstantTimeProgram.cmake says what it cannot). The program
// is built with the Release flags. Run without valgrind it only exercises
// the code.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "crypto/QsBigInteger.h"
#include "tests/crypto/ct/CpuPaths.h"
#include "crypto/QsModpGroups.h"
#include "crypto/QsRNG.h"
#include "rtl/ModuleList.h"
#include "rtl/RtlModules.h"
#include "tls/QsDheKeyExchange.h"

namespace {

unsigned Sink = 0;
void Use(const TBytes& b) {
  VALGRIND_MAKE_MEM_DEFINED(b.data(), b.size());
  for (Byte x : b) Sink += x;
}

// A random source of fixed octets, every one of them secret; the first
// draws start with zero octets (an exponent whose stored width is wider
// than its value).
class TSecretRandom : public IQsRandom {
 public:
  void Seed(const TBytes&) override {}
  void Random(TBytes& buffer, int offset, int count) override { Random(buffer.data() + offset, count); }
  void Random(void* buffer, int count) override {
    auto* out = static_cast<Byte*>(buffer);
    for (int i = 0; i < count; ++i) out[i] = static_cast<Byte>(i * 131 + Draws * 29 + 7);
    const int zeros = Draws % 3 == 0 ? 0 : Draws % 3 == 1 ? 1 : 5;
    std::memset(out, 0, static_cast<std::size_t>(zeros < count ? zeros : count));
    ++Draws;
    VALGRIND_MAKE_MEM_UNDEFINED(buffer, static_cast<std::size_t>(count));
  }

 private:
  int Draws = 0;
};

struct TGroup {
  std::unique_ptr<TBigInteger> P, G;
};

std::vector<TGroup> Groups() {
  std::vector<TGroup> groups;
  for (int modp : {2, 14}) {
    TGroup g;
    g.P = TBigInteger::CreateFromBytes(QsModpGroups::ModpPrimeBytes(modp));
    g.G = TBigInteger::CreateFromInt(2);
    groups.push_back(std::move(g));
  }
  return groups;
}

// A public peer value 2^k mod p for a public k.
std::unique_ptr<TBigInteger> PeerValue(const TGroup& group, int k) {
  return group.G->ModPow(*TBigInteger::CreateFromInt(k), *group.P);
}

void CheckServer() {
  TSecretRandom random;
  for (const TGroup& group : Groups())
    for (int round = 0; round < 3; ++round) {
      std::unique_ptr<TBigInteger> x;
      Use(TQsDheKeyExchange::MakeServerKey(random, *group.P, *group.G, x));
      Use(TQsDheKeyExchange::ServerPreMasterSecret(*PeerValue(group, 0x10001 + round), *x, *group.P));
    }
}

void CheckClient() {
  TSecretRandom random;
  for (const TGroup& group : Groups())
    for (int round = 0; round < 3; ++round) {
      TBytes yc, preMaster;
      if (TQsDheKeyExchange::MakeClientExchange(random, *group.P, *group.G, *PeerValue(group, 0x10001 + round), 32,
                                                yc, preMaster))
        Sink += 1;
      Use(yc);
      Use(preMaster);
    }
}

// The exchange as it was once written: a trimmed exponent, a branch on its
// first octet, ModPow and a trimmed result.
void CheckControl() {
  TSecretRandom random;
  const std::vector<TGroup> groups = Groups();
  const TGroup& group = groups[0];
  TBytes octets(64);
  random.Random(octets, 0, 64);
  octets[0] &= 0x7F;
  if (octets[0] == 0) octets[0] = 1;
  const auto x = TBigInteger::CreateFromBytes(octets);
  TBytes z = PeerValue(group, 0x10001)->ModPow(*x, *group.P)->GetBytes();
  Use(z);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string group = argc > 1 ? argv[1] : "";
  void (*check)() = group == "server" ? &CheckServer : group == "client" ? &CheckClient
                                                     : group == "control" ? &CheckControl
                                                                          : nullptr;
  if (!check) {
    std::fprintf(stderr, "usage: dhe_ct_check server|client|control\n");
    return 2;
  }
  TModuleEntries modules = RtlModules();
  for (const TModuleEntries& layer : {BaseModules(), CryptoModules()})
    modules.insert(modules.end(), layer.begin(), layer.end());
  StartModules(modules);
  RunOnCpuPaths(("dhe " + group).c_str(), check);
  StopModules();
  std::printf("done (%u)\n", Sink & 1);
  return 0;
}
