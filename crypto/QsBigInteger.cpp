// TBigInteger: representation, construction, integer arithmetic, shifts,
// bit operations and conversions. Arithmetic works on magnitudes (see
// QsBigIntegerMag.h) and stores results in the canonical two's complement
// form, so every number built here compares equal word for word with any
// other number of the same value.
#include "crypto/QsBigInteger.h"

#include <algorithm>
#include <cstring>

#include "base/QsUtils.h"
#include "crypto/QsBigIntegerMag.h"
#include "crypto/QsCryptoBytes.h"

using namespace QsBigIntegerMag;

// ======================================================================
// Magnitudes
// ======================================================================

namespace QsBigIntegerMag {

// Keeps a magnitude in its one valid form: no zero top words, and zero as the empty vector.
// Compare, BitLength and KnuthDivide rely on this, so each function that builds a magnitude word
// by word ends with it.
void Trim(TMag& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

int Compare(const TMag& a, const TMag& b) {
  // The longer magnitude is taken as the larger without a look at its words, which holds only for
  // trimmed operands: an untrimmed {5, 0} would rank above {7}.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

TMag Add(const TMag& a, const TMag& b) {
  const TMag& l = a.size() >= b.size() ? a : b;
  const TMag& s = a.size() >= b.size() ? b : a;
  // One spare word takes the last carry; Trim drops it again when the sum did not need it.
  TMag r(l.size() + 1);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < l.size(); ++i) {
    carry += static_cast<std::uint64_t>(l[i]) + (i < s.size() ? s[i] : 0);
    r[i] = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
  r[l.size()] = static_cast<std::uint32_t>(carry);
  Trim(r);
  return r;
}

// Needs a >= b, since a borrow left after the top word is dropped. SignedAdd compares first, and
// Modulo subtracts a remainder that is below the divisor.
TMag Sub(const TMag& a, const TMag& b) {
  TMag r(a.size());
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The difference is formed in 64 signed bits, so its sign tells the borrow and its low 32 bits
    // are the right word. {0, 1} - {1}: the first word gives -1, stored as 0xFFFFFFFF with borrow
    // 1, the second gives 1 - 0 - 1 = 0, and the result trims to {0xFFFFFFFF}.
    std::int64_t d = static_cast<std::int64_t>(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0 ? 1 : 0;
    r[i] = static_cast<std::uint32_t>(d);
  }
  Trim(r);
  return r;
}

// Packs word pairs into 64-bit limbs, low word first, at a width the caller chooses: missing words
// read as zero, words beyond the width are left out.
TLimbs ToLimbs(const TMag& a, int limbs) {
  TLimbs r(static_cast<std::size_t>(limbs), 0);
  for (std::size_t i = 0; i < a.size() && i / 2 < r.size(); ++i)
    r[i / 2] |= static_cast<std::uint64_t>(a[i]) << (32 * (i & 1));
  return r;
}

TMag FromLimbs(const TLimbs& a) {
  TMag r(a.size() * 2);
  for (std::size_t i = 0; i < a.size(); ++i) {
    r[2 * i] = static_cast<std::uint32_t>(a[i]);
    r[2 * i + 1] = static_cast<std::uint32_t>(a[i] >> 32);
  }
  Trim(r);
  return r;
}

// Schoolbook multiplication on 64-bit limbs, which needs about a quarter of the steps that 32-bit
// words would. The limb counts round up, so an odd top word gets a limb of its own.
TMag Mul(const TMag& a, const TMag& b) {
  if (a.empty() || b.empty()) return TMag();
  const int na = static_cast<int>((a.size() + 1) / 2);
  const int nb = static_cast<int>((b.size() + 1) / 2);
  TLimbs x = ToLimbs(a, na), y = ToLimbs(b, nb);
  TLimbs r(static_cast<std::size_t>(na + nb), 0);
  for (int i = 0; i < na; ++i) {
    const std::uint64_t xi = x[i];
    // Leaving out the row is correct because it would add nothing, and r[i + nb] still holds its
    // initial zero.
    if (xi == 0) continue;
    unsigned __int128 carry = 0;
    for (int j = 0; j < nb; ++j) {
      // This cannot overflow: (2^64 - 1)^2 plus a carry and an old limb of at most 2^64 - 1 each
      // is exactly 2^128 - 1.
      carry += static_cast<unsigned __int128>(xi) * y[j] + r[i + j];
      r[i + j] = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
    // A plain store is enough, as the rows before this one reached no further than r[i + nb - 1].
    r[i + nb] = static_cast<std::uint64_t>(carry);
  }
  return FromLimbs(r);
}

// Knuth's algorithm D (base 2^32) for a divisor of at least two words.
static void KnuthDivide(const TMag& u, const TMag& v, TMag* q, TMag* r) {
  // Needs m >= n and a trimmed v. DivMod sees to the first by handling a < b itself.
  const int m = static_cast<int>(u.size()), n = static_cast<int>(v.size());
  // Shifting both operands so that the divisor's top bit is set keeps the quotient estimates below
  // close to the true digit. The count is defined only for a non-zero word, hence the trimmed
  // divisor. With s = 0 the counter-shift is by 32, which is why the words are widened to 64 bits
  // first.
  const int s = __builtin_clz(v[n - 1]);
  TMag vn(n), un(m + 1);
  for (int i = n - 1; i > 0; --i)
    vn[i] = (v[i] << s) | static_cast<std::uint32_t>(static_cast<std::uint64_t>(v[i - 1]) >> (32 - s));
  vn[0] = v[0] << s;
  // The dividend gets an extra top word for the bits shifted out; the first quotient digit is
  // estimated from it.
  un[m] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(u[m - 1]) >> (32 - s));
  for (int i = m - 1; i > 0; --i)
    un[i] = (u[i] << s) | static_cast<std::uint32_t>(static_cast<std::uint64_t>(u[i - 1]) >> (32 - s));
  un[0] = u[0] << s;
  TMag qq(m - n + 1);
  const std::uint64_t base = 1ull << 32;
  for (int j = m - n; j >= 0; --j) {
    const std::uint64_t num = (static_cast<std::uint64_t>(un[j + n]) << 32) | un[j + n - 1];
    // Estimates the digit from the top two words of the current remainder and the top divisor
    // word. The estimate is never too small, so it only has to be corrected downwards.
    std::uint64_t qhat = num / vn[n - 1];
    std::uint64_t rhat = num % vn[n - 1];
    // The second divisor word removes nearly all overestimates, leaving qhat at most one too
    // large. The loop must end once rhat reaches 2^32: the condition can no longer hold then, and
    // rhat << 32 would lose its top bits.
    while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= base) break;
    }
    std::int64_t t;
    std::uint64_t k = 0;
    // Subtracts qhat * vn from the current window of un in one pass. k carries the high half of
    // each product plus the borrow, which comes in through t >> 32 being negative.
    for (int i = 0; i < n; ++i) {
      const std::uint64_t p = qhat * vn[i];
      t = static_cast<std::int64_t>(un[i + j]) - static_cast<std::int64_t>(k) -
          static_cast<std::int64_t>(p & 0xFFFFFFFFull);
      un[i + j] = static_cast<std::uint32_t>(t);
      k = (p >> 32) - static_cast<std::uint64_t>(t >> 32);
    }
    t = static_cast<std::int64_t>(un[j + n]) - static_cast<std::int64_t>(k);
    un[j + n] = static_cast<std::uint32_t>(t);
    // A negative top word means that qhat was still one too large. The divisor is added back once,
    // and the carry out of the top word cancels the earlier borrow, so it is dropped.
    if (t < 0) {
      --qhat;
      std::uint64_t c = 0;
      for (int i = 0; i < n; ++i) {
        c += static_cast<std::uint64_t>(un[i + j]) + vn[i];
        un[i + j] = static_cast<std::uint32_t>(c);
        c >>= 32;
      }
      un[j + n] = static_cast<std::uint32_t>(un[j + n] + c);
    }
    qq[j] = static_cast<std::uint32_t>(qhat);
  }
  if (q) {
    Trim(qq);
    *q = std::move(qq);
  }
  if (r) {
    TMag rr(n);
    // The remainder stands in the low words of un, still scaled by 2^s, and is shifted back here.
    // Reading un[n] is within bounds because un has m + 1 words and m >= n.
    for (int i = 0; i < n; ++i)
      rr[i] = (un[i] >> s) | static_cast<std::uint32_t>(static_cast<std::uint64_t>(un[i + 1]) << (32 - s));
    Trim(rr);
    *r = std::move(rr);
  }
}

// Long division from the top word down; d must not be zero. The quotient is built in a separate
// array and moved out last, so q may point at a itself, as ToStringRadix does.
std::uint32_t DivWord(const TMag& a, std::uint32_t d, TMag* q) {
  TMag qq(a.size());
  std::uint64_t rem = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    // rem is below d, so cur / d always fits one word.
    const std::uint64_t cur = (rem << 32) | a[i];
    qq[i] = static_cast<std::uint32_t>(cur / d);
    rem = cur % d;
  }
  if (q) {
    Trim(qq);
    *q = std::move(qq);
  }
  return static_cast<std::uint32_t>(rem);
}

// Truncating division of magnitudes; either output may be null when it is not wanted.
void DivMod(const TMag& a, const TMag& b, TMag* q, TMag* r) {
  if (b.empty()) throw EZeroDivide("Division by zero");
  // Besides saving work, this guarantees KnuthDivide a dividend at least as long as its divisor.
  if (Compare(a, b) < 0) {
    if (q) q->clear();
    if (r) *r = a;
    return;
  }
  // KnuthDivide reads the second word from the top of the divisor, so a one-word divisor has to go
  // another way.
  if (b.size() == 1) {
    const std::uint32_t rem = DivWord(a, b[0], q);
    if (r) {
      // The remainder is written as one word, then trimmed, so that 0 becomes the empty magnitude.
      r->assign(1, rem);
      Trim(*r);
    }
    return;
  }
  KnuthDivide(a, b, q, r);
}

TMag Mod(const TMag& a, const TMag& b) {
  TMag r;
  DivMod(a, b, nullptr, &r);
  return r;
}

TMag ShiftLeft(const TMag& a, int n) {
  if (a.empty() || n <= 0) return a;
  const int words = n / 32, bits = n % 32;
  TMag r(a.size() + words + 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The 64-bit value holds a shifted word together with the bits that spill into the next one.
    // {0x80000001} shifted by 33 has words = 1 and bits = 1: v is 0x100000002, and the result is
    // {0, 2, 1}.
    const std::uint64_t v = static_cast<std::uint64_t>(a[i]) << bits;
    r[i + words] |= static_cast<std::uint32_t>(v);
    r[i + words + 1] |= static_cast<std::uint32_t>(v >> 32);
  }
  Trim(r);
  return r;
}

// Rounds down, as the bits shifted out are lost; TBigInteger::ShiftRight corrects this for
// negative values.
TMag ShiftRight(const TMag& a, int n) {
  if (n <= 0) return a;
  const std::size_t words = static_cast<std::size_t>(n / 32);
  const int bits = n % 32;
  if (words >= a.size()) return TMag();
  TMag r(a.size() - words);
  for (std::size_t i = 0; i < r.size(); ++i) {
    std::uint64_t v = a[i + words];
    // The next word supplies the bits that move down. {1, 0x20, 3} shifted by 36 skips one word,
    // then 0x300000020 >> 4 gives 0x30000002 as the low word, and 3 >> 4 = 0 is trimmed.
    if (i + words + 1 < a.size()) v |= static_cast<std::uint64_t>(a[i + words + 1]) << 32;
    r[i] = static_cast<std::uint32_t>(v >> bits);
  }
  Trim(r);
  return r;
}

// Full words below the top one count 32 bits each: {0, 1}, which is 2^32, gives 32 + 1 = 33.
int BitLength(const TMag& a) {
  if (a.empty()) return 0;
  return static_cast<int>(32 * (a.size() - 1)) + TBigInteger::HighestBit(a.back());
}

TMag FromUInt64(std::uint64_t v) {
  TMag r{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
  Trim(r);
  return r;
}

// Reads a number by its value: spare words are left out and zero top words trimmed, so numbers of
// different widths give the same magnitude. An empty number gives the magnitude of 0.
TMag ToMag(const TBigInteger& x, bool& negative) {
  negative = x.IsNegative();
  const int used = x.UsedLength();
  const TBigWords& w = x.Words();
  TMag m(w.begin(), w.begin() + used);
  // Undoes two's complement by inverting the words and adding 1. A carry is left only when the
  // used words are all zero: one zero word under a sign word of all ones is -2^32, and the pushed
  // 1 gives {0, 1}.
  if (negative) {
    std::uint64_t carry = 1;
    for (auto& word : m) {
      carry += static_cast<std::uint32_t>(~word);
      word = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry) m.push_back(1);
  }
  Trim(m);
  return m;
}

TMag ToMag(const TBigInteger& x) {
  bool negative;
  return ToMag(x, negative);
}

// The counterpart of ToMag: writes sign and magnitude into x in place, in canonical form. It does
// not touch the caches of x, so whoever passes a number already in use must call ClearCache as
// well.
void Store(TBigInteger& x, bool negative, const TMag& mag) {
  TBigWords& data = TBigIntegerAccess::Data(x);
  int& used = TBigIntegerAccess::Used(x);
  // An empty magnitude comes here whatever the sign asked for, so there is no negative zero, and
  // callers such as Negate need no check of their own.
  if (!negative || mag.empty()) {
    used = mag.empty() ? 1 : static_cast<int>(mag.size());
    data.assign(static_cast<std::size_t>(used) + 1, 0);
    std::copy(mag.begin(), mag.end(), data.begin());
    return;
  }
  // Shortest k with |v| <= (2^32 - 1) * 2^(32(k-1)): the top used word of
  // 2^(32k) - |v| is then non-zero.
  int k = static_cast<int>(mag.size());
  // Only a top word of 0xFFFFFFFF can invert to zero, and then the +1 reaches it only if the words
  // below are all zero. {0xFFFFFFFF} is stored in one word, 1. {1, 0xFFFFFFFF} would end in a zero
  // word, so it takes three: {0xFFFFFFFF, 0, 0xFFFFFFFF}.
  if (mag.back() == 0xFFFFFFFFu && !std::all_of(mag.begin(), mag.end() - 1, [](std::uint32_t w) { return w == 0; }))
    ++k;
  // Filling with ones also sets the sign word at index k, which the loop below leaves alone.
  data.assign(static_cast<std::size_t>(k) + 1, 0xFFFFFFFFu);
  std::uint64_t carry = 1;
  for (int i = 0; i < k; ++i) {
    carry += static_cast<std::uint32_t>(~(i < static_cast<int>(mag.size()) ? mag[i] : 0u));
    data[i] = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
  used = k;
}

std::unique_ptr<TBigInteger> FromMag(bool negative, const TMag& mag) {
  auto r = std::make_unique<TBigInteger>();
  Store(*r, negative, mag);
  return r;
}

}  // namespace QsBigIntegerMag

// ======================================================================
// Construction
// ======================================================================

TBigInteger::TBigInteger() = default;

TBigInteger::~TBigInteger() = default;  // the allocator wipes the words

std::unique_ptr<TBigInteger> TBigInteger::Create() { return std::make_unique<TBigInteger>(); }

std::unique_ptr<TBigInteger> TBigInteger::CreateFromInt(std::int64_t value) {
  return CreateFromInt64(static_cast<std::uint64_t>(value), false);
}

std::unique_ptr<TBigInteger> TBigInteger::CreateFromInt64(std::uint64_t value, bool isUnsigned) {
  const bool negative = !isUnsigned && static_cast<std::int64_t>(value) < 0;
  // Negating in unsigned arithmetic is defined for the smallest signed value too: -2^63 gives the
  // magnitude 2^63, which a signed 64-bit integer could not hold.
  return FromMag(negative, FromUInt64(negative ? 0 - value : value));
}

// Takes the words as they stand instead of going through Store, so a number of fixed width keeps
// that width in the copy.
std::unique_ptr<TBigInteger> TBigInteger::CreateCopy(const TBigInteger& other) {
  auto r = std::make_unique<TBigInteger>();
  r->Data = other.Data;
  r->Used = other.Used;
  return r;
}

std::unique_ptr<TBigInteger> TBigInteger::CreateFromString(const std::string& text, int radix) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  bool negative = false;
  if (b < e && text[b] == '-') {
    negative = true;
    ++b;
  }
  while (b < e && text[b] == '0') ++b;
  TMag mag;
  for (std::size_t i = b; i < e; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'Z')
      digit = c - 'A' + 10;
    else
      QsUtils::RaiseError(seInvalidInputArgs);
    // The letters run on from 10 to 35, and the radix decides which are valid: 'G' is 16, so it is
    // refused for radix 16.
    if (digit >= radix) QsUtils::RaiseError(seInvalidInputArgs);
    // Multiplies the number so far by the radix and adds the digit, which enters as the first
    // carry. "1F" in radix 16: 1, then 1 * 16 + 15 = 31.
    std::uint64_t carry = static_cast<std::uint64_t>(digit);
    for (auto& w : mag) {
      carry += static_cast<std::uint64_t>(w) * static_cast<std::uint32_t>(radix);
      w = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    // The array grows only for a non-zero carry, so no zero top words appear on the way.
    if (carry) mag.push_back(static_cast<std::uint32_t>(carry));
  }
  Trim(mag);
  // A minus sign needs a non-zero value after it: "-0" and a lone "-" are errors, while an empty
  // text gives 0.
  if (negative && mag.empty()) QsUtils::RaiseError(seNegativeUnderflow);
  return FromMag(negative, mag);
}

std::unique_ptr<TBigInteger> TBigInteger::CreateFromBytes(const TBytes& bytes) {
  return CreateFromBytesRange(bytes, 0, static_cast<int>(bytes.size()));
}

std::unique_ptr<TBigInteger> TBigInteger::CreateFromBytesRange(const TBytes& bytes, int offset, int count) {
  // The sum is taken in size_t, where two non-negative ints cannot overflow.
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > bytes.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  TMag mag((static_cast<std::size_t>(count) + 3) / 4, 0);
  for (int i = 0; i < count; ++i) {
    // Five bytes 01 02 03 04 05 make two words: 01 has significance 4 and goes to the bottom of
    // word 1, the others form word 0 as 0x02030405.
    const int fromEnd = count - 1 - i;  // byte significance
    mag[fromEnd / 4] |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * (fromEnd % 4));
  }
  Trim(mag);
  return FromMag(false, mag);
}

std::unique_ptr<TBigInteger> TBigInteger::CreateFromBytesFixed(const TBytes& bytes) {
  const std::size_t count = bytes.size();
  auto r = std::make_unique<TBigInteger>();
  // Neither Trim nor Store may be used on this path, since both would shorten the number according
  // to its value. 32 zero octets give eight used words here, where CreateFromBytes gives one.
  r->Used = std::max(1, static_cast<int>((count + 3) / 4));
  r->Data.assign(static_cast<std::size_t>(r->Used) + 1, 0);  // the sign word 0: non-negative
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t fromEnd = count - 1 - i;  // byte significance
    r->Data[fromEnd / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (fromEnd % 4));
  }
  return r;
}

std::unique_ptr<TBigInteger> TBigInteger::CreateFromWords(const std::vector<std::uint32_t>& words) {
  // Magnitudes run from the least significant word up, so the input is read backwards.
  TMag mag(words.rbegin(), words.rend());
  Trim(mag);
  return FromMag(false, mag);
}

std::unique_ptr<TBigInteger> TBigInteger::CreateFromBcd(const TBcd& bcd) {
  TMag mag;
  // The stated precision is capped at the digit capacity, so Digit is not asked for a position
  // beyond it.
  const int precision = std::min<int>(bcd.Precision, MaxFMTBcdDigits);
  for (int k = 0; k < precision; ++k) {
    std::uint64_t carry = static_cast<std::uint64_t>(bcd.Digit(k));
    for (auto& w : mag) {
      carry += static_cast<std::uint64_t>(w) * 10;
      w = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry) mag.push_back(static_cast<std::uint32_t>(carry));
  }
  Trim(mag);
  return FromMag(false, mag);
}

std::unique_ptr<TQsPersistent> TBigInteger::Clone() const { return CreateCopy(*this); }

void TBigInteger::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TBigInteger*>(source);
  if (!other) {
    TQsPersistent::Assign(source);
    return;
  }
  if (other == this) return;
  // The caches were computed from the old value and must not outlive it. Assigning a number to
  // itself has returned above and keeps them.
  ClearCache();
  Data = other->Data;
  Used = other->Used;
}

void TBigInteger::SetZero() {
  ClearCache();
  // One used zero word and the sign word: canonical zero, unlike the empty number of Create, whose
  // used length is 0.
  Data.assign(2, 0);
  Used = 1;
}

void TBigInteger::Normalize() {
  if (IsNegative()) return;
  while (Used > 1 && Data[Used - 1] == 0) --Used;
  if (Data.size() < static_cast<std::size_t>(Used) + 1) Data.resize(static_cast<std::size_t>(Used) + 1, 0);
  // The sign word has to stand right after the used words, so it is set again at its new place.
  Data[Used] = 0;
}

// ======================================================================
// Sign and comparison
// ======================================================================

bool TBigInteger::IsNegative() const {
  // The sign word alone decides, and only all ones means negative. An empty number, or an array
  // without a sign word, counts as non-negative.
  return Used > 0 && Data.size() > static_cast<std::size_t>(Used) && Data[Used] == 0xFFFFFFFFu;
}

bool TBigInteger::IsZero() const {
  // The sign has to be looked at first, because used words that are all zero under a negative sign
  // word stand for a value such as -2^32. An empty number counts as zero.
  if (IsNegative()) return false;
  for (int i = 0; i < Used; ++i)
    if (Data[i]) return false;
  return true;
}

bool TBigInteger::IsNonPositive() const { return Used == 0 || IsNegative() || IsZero(); }

int TBigInteger::Compare(const TBigInteger& a, const TBigInteger& b) {
  bool na, nb;
  const TMag ma = ToMag(a, na), mb = ToMag(b, nb);
  if (na != nb) return na ? -1 : 1;
  const int c = QsBigIntegerMag::Compare(ma, mb);
  // Between two negative numbers the larger magnitude is the smaller value: for -5 and -3 the
  // magnitudes compare as 1, so the result is -1.
  return na ? -c : c;
}

bool TBigInteger::Equals(const TBigInteger* b) const { return b && Compare(*this, *b) == 0; }

std::unique_ptr<TBigInteger> TBigInteger::Max(const TBigInteger& b) const {
  return CreateCopy(Compare(*this, b) >= 0 ? *this : b);
}

std::unique_ptr<TBigInteger> TBigInteger::Min(const TBigInteger& b) const {
  return CreateCopy(Compare(*this, b) <= 0 ? *this : b);
}

// ======================================================================
// Addition, multiplication, division
// ======================================================================

static std::unique_ptr<TBigInteger> SignedAdd(bool na, const TMag& ma, bool nb, const TMag& mb) {
  // Equal signs add the magnitudes. Otherwise the smaller is taken from the larger, whose sign
  // wins: 5 + (-8) compares as -1 and gives -(8 - 5) = -3. Equal magnitudes give an empty one,
  // stored as plain zero.
  if (na == nb) return FromMag(na, Add(ma, mb));
  const int c = QsBigIntegerMag::Compare(ma, mb);
  if (c >= 0) return FromMag(na, Sub(ma, mb));
  return FromMag(nb, Sub(mb, ma));
}

std::unique_ptr<TBigInteger> TBigInteger::Add(const TBigInteger& b) const {
  bool na, nb;
  const TMag ma = ToMag(*this, na), mb = ToMag(b, nb);
  return SignedAdd(na, ma, nb, mb);
}

std::unique_ptr<TBigInteger> TBigInteger::Subtract(const TBigInteger& b) const {
  bool na, nb;
  const TMag ma = ToMag(*this, na), mb = ToMag(b, nb);
  // a - b is computed as a + (-b) by flipping the sign flag; b itself is not changed.
  return SignedAdd(na, ma, !nb, mb);
}

// In these four the temporary operand lives until the full expression ends, and the result is a
// separate object, so nothing refers to it afterwards.
std::unique_ptr<TBigInteger> TBigInteger::AddInt(std::int64_t b) const { return Add(*CreateFromInt(b)); }
std::unique_ptr<TBigInteger> TBigInteger::SubtractInt(std::int64_t b) const { return Subtract(*CreateFromInt(b)); }
std::unique_ptr<TBigInteger> TBigInteger::MultiplyInt(std::int64_t b) const { return Multiply(*CreateFromInt(b)); }
std::unique_ptr<TBigInteger> TBigInteger::ModuloInt(std::int64_t b) const { return Modulo(*CreateFromInt(b)); }

std::unique_ptr<TBigInteger> TBigInteger::Negate() const {
  bool n;
  const TMag m = ToMag(*this, n);
  return FromMag(!n, m);
}

std::unique_ptr<TBigInteger> TBigInteger::Abs() const { return FromMag(false, ToMag(*this)); }

std::unique_ptr<TBigInteger> TBigInteger::Multiply(const TBigInteger& b) const {
  bool na, nb;
  const TMag ma = ToMag(*this, na), mb = ToMag(b, nb);
  return FromMag(na != nb, Mul(ma, mb));
}

// Dividing magnitudes truncates toward zero, while Modulo gives a non-negative residue, so the two
// do not pair for a negative dividend: -7 and 2 give the quotient -3 but the residue 1.
std::unique_ptr<TBigInteger> TBigInteger::Divide(const TBigInteger& b) const {
  bool na, nb;
  const TMag ma = ToMag(*this, na), mb = ToMag(b, nb);
  TMag q;
  DivMod(ma, mb, &q, nullptr);
  return FromMag(na != nb, q);
}

std::unique_ptr<TBigInteger> TBigInteger::Modulo(const TBigInteger& b) const {
  bool na, nb;
  const TMag ma = ToMag(*this, na), mb = ToMag(b, nb);
  TMag r = Mod(ma, mb);
  // A negative dividend turns the remainder r into |b| - r: -7 mod 5 has r = 2 and gives 3. A zero
  // remainder must be left out, or the result would be |b| itself, outside the range.
  if (na && !r.empty()) r = Sub(mb, r);
  return FromMag(false, r);
}

void TBigInteger::MultiWordDivide(const TBigInteger& dividend, const TBigInteger& divisor, TBigInteger& quotient,
                                  TBigInteger& remainder) {
  TMag q, r;
  // Both operands are read and divided before an output is written, so quotient or remainder may
  // be the same object as an operand, and a zero divisor raises with the outputs unchanged.
  DivMod(ToMag(dividend), ToMag(divisor), &q, &r);
  quotient.ClearCache();
  remainder.ClearCache();
  Store(quotient, false, q);
  Store(remainder, false, r);
}

void TBigInteger::SingleWordDivide(const TBigInteger& dividend, std::uint32_t divisor, TBigInteger& quotient,
                                   TBigInteger& remainder) {
  MultiWordDivide(dividend, *CreateFromInt64(divisor, true), quotient, remainder);
}

// ======================================================================
// Shifts and bits
// ======================================================================

std::unique_ptr<TBigInteger> TBigInteger::ShiftLeft(int n) const {
  bool neg;
  const TMag m = ToMag(*this, neg);
  return FromMag(neg, QsBigIntegerMag::ShiftLeft(m, n));
}

std::unique_ptr<TBigInteger> TBigInteger::ShiftRight(int n) const {
  bool neg;
  const TMag m = ToMag(*this, neg);
  if (!neg) return FromMag(false, QsBigIntegerMag::ShiftRight(m, n));
  // floor(-m / 2^n) = -ceil(m / 2^n)
  TMag q = QsBigIntegerMag::ShiftRight(m, n);
  // Shifting q back shows whether set bits were lost, in which case the magnitude is rounded up.
  // -5 by 1: q = 2, 2 << 1 = 4 differs from 5, so q becomes 3 and the result is -3, the floor of
  // -2.5.
  if (QsBigIntegerMag::Compare(QsBigIntegerMag::ShiftLeft(q, n), m) != 0) q = QsBigIntegerMag::Add(q, TMag{1});
  return FromMag(true, q);
}

// The words are read as a non-negative number. The array grows when the result needs more room and
// never shrinks; words above the result are zeroed, so no old ones remain. The returned length is
// 0 for a zero value.
int TBigInteger::ShiftLeftWords(TBigWords& words, int usedLength, int n) {
  while (usedLength > 0 && words[usedLength - 1] == 0) --usedLength;
  TMag m(words.begin(), words.begin() + usedLength);
  m = QsBigIntegerMag::ShiftLeft(m, n);
  if (words.size() < m.size()) words.resize(m.size(), 0);
  std::fill(words.begin(), words.end(), 0);
  std::copy(m.begin(), m.end(), words.begin());
  return static_cast<int>(m.size());
}

// Takes the whole array as one non-negative number, as there is no used length to limit it. The
// result never needs more words than the array has.
int TBigInteger::ShiftRightWords(TBigWords& words, int n) {
  TMag m(words.begin(), words.end());
  Trim(m);
  m = QsBigIntegerMag::ShiftRight(m, n);
  std::fill(words.begin(), words.end(), 0);
  std::copy(m.begin(), m.end(), words.begin());
  return static_cast<int>(m.size());
}

void TBigInteger::ShiftRightOne() {
  ClearCache();
  // The shift works on the magnitude and the result is stored as non-negative: both 5 and -5
  // become 2.
  Store(*this, false, QsBigIntegerMag::ShiftRight(ToMag(*this), 1));
}

void TBigInteger::SetBit(int bit) {
  if (bit < 0) QsUtils::RaiseError(seInvalidInputArgs);
  ClearCache();
  // The sign must be read before the array grows or Used moves, because IsNegative looks at the
  // word just after the used ones. New words are then filled to match it.
  const bool negative = IsNegative();
  const int word = bit / 32;
  if (Data.size() < static_cast<std::size_t>(word) + 2)
    Data.resize(static_cast<std::size_t>(word) + 2, negative ? 0xFFFFFFFFu : 0u);
  // The old sign word becomes an ordinary word here. SetBit(40) on 1 goes from {1} to the used
  // words {1, 0x100}, with a fresh zero sign word after them.
  if (Used < word + 1) Used = word + 1;
  Data[word] |= 1u << (bit % 32);
}

bool TBigInteger::TestBit(int bit) const {
  // Bits at or above the used width read as false, without regard to the sign word.
  if (bit < 0 || bit / 32 >= Used) return false;
  return (Data[bit / 32] >> (bit % 32)) & 1u;
}

// Trims the number itself: the value stays, but a number from CreateFromBytesFixed loses its fixed
// width. This overload is chosen for any non-const number, so call through a const reference where
// the width must last.
int TBigInteger::BitCount() {
  if (Used == 0) return 0;
  if (IsNegative()) QsUtils::RaiseError(seNegativeUnderflow);
  while (Used > 1 && Data[Used - 1] == 0) --Used;
  Data[Used] = 0;
  return 32 * (Used - 1) + HighestBit(Data[Used - 1]);
}

int TBigInteger::BitCount() const {
  if (Used == 0) return 0;
  if (IsNegative()) QsUtils::RaiseError(seNegativeUnderflow);
  // Measures a trimmed copy, so the number keeps its width.
  return BitLength(ToMag(*this));
}

// Two's complement keeps the parity, so the low bit also serves negative values.
bool TBigInteger::IsOdd() const { return Used > 0 && (Data[0] & 1u); }

// Word-wise operation over the used words; the shorter operand is extended
// with zero words, or with all-ones words when allowed and its top used word
// is all ones. The result is read as a non-negative number.
template <class Op>
static std::unique_ptr<TBigInteger> WordOp(const TBigInteger& a, const TBigInteger& b, bool onesExtend, Op op) {
  const int n = std::max(a.UsedLength(), b.UsedLength());
  auto ext = [&](const TBigInteger& x, int i) -> std::uint32_t {
    if (i < x.UsedLength()) return x.Words()[i];
    // The test looks at the top used word, not the sign word. With ones extension, the single word
    // 0xFFFFFFFF and the words {3, 7} combine under AND to {3, 7}; with zero extension the 7 would
    // be lost.
    if (onesExtend && x.UsedLength() > 0 && x.Words()[x.UsedLength() - 1] == 0xFFFFFFFFu) return 0xFFFFFFFFu;
    return 0;
  };
  TMag r(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) r[i] = op(ext(a, i), ext(b, i));
  Trim(r);
  return FromMag(false, r);
}

std::unique_ptr<TBigInteger> TBigInteger::BitOr(const TBigInteger& b) const {
  return WordOp(*this, b, true, [](std::uint32_t x, std::uint32_t y) { return x | y; });
}
std::unique_ptr<TBigInteger> TBigInteger::BitAnd(const TBigInteger& b) const {
  return WordOp(*this, b, true, [](std::uint32_t x, std::uint32_t y) { return x & y; });
}
std::unique_ptr<TBigInteger> TBigInteger::BitXor(const TBigInteger& b) const {
  return WordOp(*this, b, false, [](std::uint32_t x, std::uint32_t y) { return x ^ y; });
}

void TBigInteger::XorWith(const TBigInteger& b) {
  // The result is complete before this number changes, so b may be this number itself, which gives
  // 0.
  auto r = BitXor(b);
  ClearCache();
  Data = r->Data;
  Used = r->Used;
}

// ======================================================================
// Conversion
// ======================================================================

std::string TBigInteger::ToStringRadix(int radix) const {
  if (radix < 2 || radix > 36) QsUtils::RaiseError(seInvalidBigIntegerRadix);
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  bool negative;
  TMag m = ToMag(*this, negative);
  if (m.empty()) return "0";
  // Divide by the largest power of the radix that fits a word.
  std::uint32_t chunk = static_cast<std::uint32_t>(radix);
  int perChunk = 1;
  // For radix 10 this ends with chunk = 1000000000 and perChunk = 9, so one pass of long division
  // yields nine digits instead of one.
  while (static_cast<std::uint64_t>(chunk) * radix <= 0xFFFFFFFFull) {
    chunk *= static_cast<std::uint32_t>(radix);
    ++perChunk;
  }
  std::string text;
  while (!m.empty()) {
    std::uint32_t rem = DivWord(m, chunk, &m);
    // While higher digits remain, a chunk must give all its digits, zeros included; only the last
    // one stops when rem runs out. 1000000005 first leaves rem = 5 and m = {1}, which writes 5 and
    // eight zeros, then the final chunk writes 1.
    for (int i = 0; i < perChunk && (rem || !m.empty()); ++i) {
      text += digits[rem % radix];
      rem /= static_cast<std::uint32_t>(radix);
    }
  }
  if (negative) text += '-';
  // Digits were produced from the lowest up, so the sign is appended last and the reversal brings
  // it to the front.
  std::reverse(text.begin(), text.end());
  return text;
}

std::int64_t TBigInteger::ToInt64() const {
  if (Used == 0) return 0;
  std::uint64_t lo = Data[0];
  // A number with one used word takes its high half from the sign: -5 is stored as 0xFFFFFFFB, and
  // a high word of all ones makes it -5 in 64 bits too.
  std::uint64_t hi = Used >= 2 ? Data[1] : (IsNegative() ? 0xFFFFFFFFu : 0u);
  return static_cast<std::int64_t>(lo | (hi << 32));
}

std::int32_t TBigInteger::ToInt32() const { return Used == 0 ? 0 : static_cast<std::int32_t>(Data[0]); }

TBytes TBigInteger::GetBytesPadded(int length) const {
  if (IsNegative()) QsUtils::RaiseError(seNegativeUnderflow);
  if (length == 0 || length < -1) QsUtils::RaiseError(seInvalidInputArgs);
  if (length == -1) {
    const TMag m = ToMag(*this);
    const int minimal = (BitLength(m) + 7) / 8;
    // Zero has a bit length of 0 but still gives one zero octet; the loop then does not run, so
    // the empty magnitude is not indexed.
    const int size = std::max(minimal, 1);
    TBytes out(static_cast<std::size_t>(size), 0);
    for (int i = 0; i < minimal; ++i) out[size - 1 - i] = static_cast<Byte>(m[i / 4] >> (8 * (i % 4)));
    return out;
  }
  // A fixed length: every octet of every used word is read and written or
  // folded into the excess, the same work whatever the value's leading
  // zero octets (secret results such as a decrypted block pass here); the
  // words are read as stored, without trimming.
  TBytes out(static_cast<std::size_t>(length), 0);
  // Collects the octets that do not fit and is judged once, after the loop, instead of stopping at
  // the first non-zero one. With two used words and length 4, octets 4 to 7 land here and must all
  // be zero.
  Byte excess = 0;
  const int octets = 4 * Used;
  for (int i = 0; i < octets; ++i) {
    const Byte b = static_cast<Byte>(Data[static_cast<std::size_t>(i / 4)] >> (8 * (i % 4)));
    if (i < length)
      out[static_cast<std::size_t>(length - 1 - i)] = b;
    else
      excess |= b;
  }
  QsCryptoBytes::Declassify(&excess, sizeof excess);  // whether it fits: the error tells anyway
  if (excess != 0) QsUtils::RaiseError(seInvalidInputArgs);
  return out;
}

// Reverses the minimal big-endian form, so a negative value raises here as well and zero gives one
// octet.
TBytes TBigInteger::GetBytesLE() const {
  TBytes be = GetBytes();
  std::reverse(be.begin(), be.end());
  return be;
}

// Least significant word first and without the sign word, whereas CreateFromWords expects the most
// significant first: reverse the list before passing it back.
std::vector<std::uint32_t> TBigInteger::GetWords() const {
  return std::vector<std::uint32_t>(Data.begin(), Data.begin() + Used);
}

// Writes the minimal octets only and returns their count. The array is not enlarged, and what
// follows them stays as it was.
int TBigInteger::WriteBytesLE(const TBigInteger& value, TBytes& bytes, int offset) {
  const TBytes le = value.GetBytesLE();
  if (offset < 0 || static_cast<std::size_t>(offset) + le.size() > bytes.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  std::copy(le.begin(), le.end(), bytes.begin() + offset);
  return static_cast<int>(le.size());
}

TBytes TBigInteger::ReverseBytes(const TBytes& bytes, int offset, int count) {
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > bytes.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  // Zero octets at the end of the range would lead the reversed result, so they are dropped, down
  // to one octet: {1, 2, 0} gives {2, 1} and {0, 0} gives {0}. A count of 0 gives an empty array.
  int n = count;
  while (n > 1 && bytes[offset + n - 1] == 0) --n;
  TBytes out(bytes.begin() + offset, bytes.begin() + offset + n);
  std::reverse(out.begin(), out.end());
  return out;
}

TBytes TBigInteger::ReverseAllBytes(const TBytes& bytes) {
  return ReverseBytes(bytes, 0, static_cast<int>(bytes.size()));
}
