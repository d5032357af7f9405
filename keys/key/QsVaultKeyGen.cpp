// Key generation of TQsKey (RSA and DSA) and the prime sieve of the DSA
// prime search (see QsVaultKey.h).
//
// Guarantees: the key is cleared first and becomes Ready only when the new
// key is complete; a failed generation leaves it cleared and not Ready.
// RSA: two primes of BitCount / 2 bits with their top two bits set (N has
// exactly BitCount bits), E = 65537. DSA: P of L bits with Q | P - 1 (Q of
// 160 bits below L = 2048, 224 bits at 2048, 256 bits above, the sizes of
// FIPS 186-4), X uniform in [1, Q - 1].
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/key/QsVault.h"
#include "keys/key/QsVaultKey.h"

namespace {

constexpr int RSAPrimeRounds = 64;
constexpr int DSAPrimeRounds = 50;
constexpr int SieveBound = 16000;
constexpr std::uint32_t CandidatesPerStart = 1u << 24;

// FIPS 186-4 4.2: N for L.
int DSAQBits(int l) {
  if (l < 2048) return 160;
  if (l == 2048) return 224;
  return 256;
}

}  // namespace

// ---- TPrimeSieve

TPrimeSieve::TPrimeSieve(int bound) {
  if (bound < 4) bound = 4;
  const int words = (bound - 3) / 64;
  Bits.assign(static_cast<std::size_t>(words), 0);
  const long long limit = 32LL * words;
  long long root = 0;
  while ((root + 1) * (root + 1) <= limit) ++root;
  if ((root + 1) * (root + 1) - limit < limit - root * root) ++root;  // nearest integer to the root
  for (long long i = 0; i <= root && i < limit; ++i) {
    if (IsComposite(static_cast<int>(i))) continue;
    const long long p = 2 * i + 3;
    for (long long j = i + p; j < limit; j += p) Bits[j / 32] |= 1u << (j % 32);
  }
}

int TPrimeSieve::NextPrime(int n) const {
  if (n <= 1) return 2;
  if (n == 2) return 3;
  const int limit = 32 * static_cast<int>(Bits.size());
  // The first odd number above n: index (m - 3) / 2.
  int index = (n + 1 - 3) / 2 + ((n % 2 == 0) ? 0 : 1);
  if (index < 0) index = 0;
  for (; index < limit; ++index)
    if (!IsComposite(index)) return 2 * index + 3;
  return 0;
}

std::vector<int> TPrimeSieve::Primes() const {
  std::vector<int> primes{2};
  const int limit = 32 * static_cast<int>(Bits.size());
  for (int i = 0; i < limit; ++i)
    if (!IsComposite(i)) primes.push_back(2 * i + 3);
  return primes;
}

// ---- TQsKey generation

void TQsKey::Generate(TQsAsymmetricAlgorithm algorithm, int bitCount, IQsRandom* random) {
  if (algorithm == aaEC) QsUtils::RaiseError(seUseGenerateECMethod);
  if (algorithm != aaRSA && algorithm != aaDSA) QsUtils::RaiseError(seInvalidInputArgs);
  if (bitCount < 1 || bitCount % 128 != 0) QsUtils::RaiseError(seBitCountMultiple);
  RefPtr<IQsRandom> holder;
  random = QsVault::RandomOrGlobal(random, holder);
  {
    TLock guard(GetLock());
    SetReady(false);
    try {
      if (algorithm == aaDSA)
        GenerateDSA(bitCount, random);
      else
        GenerateRSA(bitCount, random);
    } catch (...) {
      FreeData();
      MarkReady(false);
      throw;
    }
  }
  SaveToStorage();
}

void TQsKey::GenerateRSA(int bitCount, IQsRandom* random) {
  const auto e = TBigInteger::CreateFromInt(65537);
  const auto one = TBigInteger::CreateFromInt(1);
  for (;;) {
    auto p = TBigInteger::GenPseudoPrime(bitCount / 2, RSAPrimeRounds, random);
    auto q = TBigInteger::GenPseudoPrime(bitCount / 2, RSAPrimeRounds, random);
    if (!TBigInteger::GCD(*p, *q)->Equals(one.get())) continue;
    auto pm1 = p->SubtractInt(1);
    auto qm1 = q->SubtractInt(1);
    auto phi = pm1->Multiply(*qm1);
    if (!TBigInteger::GCD(*e, *phi)->Equals(one.get())) continue;
    auto n = p->Multiply(*q);
    if (n->BitCount() != bitCount) continue;
    Algorithm = aaRSA;
    RSA.D = e->ModInverse(*phi);
    RSA.InvQ = q->ModInverse(*p);
    RSA.DP = RSA.D->Modulo(*pm1);
    RSA.DQ = RSA.D->Modulo(*qm1);
    RSA.E = TBigInteger::CreateCopy(*e);
    RSA.N = std::move(n);
    RSA.P = std::move(p);
    RSA.Q = std::move(q);
    MarkReady(true);
    return;
  }
}

void TQsKey::GenerateDSA(int bitCount, IQsRandom* random) {
  std::unique_ptr<TBigInteger> p, q;
  GenerateDSAPrimes(bitCount, DSAQBits(bitCount), random, p, q);
  auto g = GenerateDSAGenerator(*q, *p, random);
  auto x = QsVaultKey::RandomBelow(*q, random);
  Algorithm = aaDSA;
  DSA.Y = g->ModPow(*x, *p);
  DSA.X = std::move(x);
  DSA.G = std::move(g);
  DSA.P = std::move(p);
  DSA.Q = std::move(q);
  MarkReady(true);
}

void TQsKey::GenerateDSAPrimes(int l, int n, IQsRandom* random, std::unique_ptr<TBigInteger>& p,
                               std::unique_ptr<TBigInteger>& q) {
  const std::vector<int> small = TPrimeSieve(SieveBound).Primes();
  q = TBigInteger::GenPseudoPrime(n, DSAPrimeRounds, random);
  const auto q2 = q->ShiftLeft(1);
  // A(t) = 2Q mod t: the step of each residue from one candidate to the next.
  std::vector<std::uint32_t> step(small.size()), residue(small.size());
  for (std::size_t i = 0; i < small.size(); ++i)
    step[i] = static_cast<std::uint32_t>(q2->ModuloInt(small[i])->ToInt64());
  for (;;) {
    TBigInteger x;
    x.GenRandomBits(l, random);
    x.SetBit(l - 1);
    auto start = x.Subtract(*x.Modulo(*q2))->AddInt(1);
    if (start->BitCount() < l) continue;
    for (std::size_t i = 0; i < small.size(); ++i)
      residue[i] = static_cast<std::uint32_t>(start->ModuloInt(small[i])->ToInt64());
    for (std::uint32_t c = 0; c < CandidatesPerStart; ++c) {
      bool divisible = false;
      for (std::size_t i = 1; i < small.size(); ++i) {
        const std::uint32_t t = static_cast<std::uint32_t>(small[i]);
        if (residue[i] >= t) residue[i] -= t;
        if (residue[i] == 0) divisible = true;
        residue[i] += step[i];
      }
      if (divisible) continue;
      auto candidate = start->Add(*q2->MultiplyInt(c));
      if (candidate->BitCount() > l) break;
      if (candidate->IsProbablePrime(DSAPrimeRounds)) {
        p = std::move(candidate);
        return;
      }
    }
  }
}

std::unique_ptr<TBigInteger> TQsKey::GenerateDSAGenerator(const TBigInteger& q, const TBigInteger& p,
                                                          IQsRandom* random) {
  const auto e = p.SubtractInt(1)->Divide(q);
  const int bits = p.BitCount();
  for (;;) {
    TBigInteger h;
    h.GenRandomBits(bits, random);
    auto g = h.Modulo(p)->ModPow(*e, p);
    if (g->BitCount() > 1) return g;
  }
}
