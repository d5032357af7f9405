// Argon2 (RFC 9106): parameter checks, H0, H', the BlaMka block function,
// the reference-index mapping and the three addressing variants. Every
// temporary that holds password-derived bytes is wiped before release.
#include "crypto/QsArgon2.h"

#include <cstring>

#include "base/QsCLRExceptions.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHash.h"

namespace {

// Hashed into H0, so changing it changes every tag. It belongs with CompressBlock XORing into the
// existing block, which is how version 0x13 treats later passes.
const int Argon2Version = 0x13;
// Slices per lane. InitMemory rounds with a literal 4, so the two must change together or segments
// stop covering the lane.
const int SyncPoints = 4;
const int MaxOutputLength = 1024;

void AppendLE32(TBytes& buffer, std::uint32_t value) {
  Byte b[4];
  QsCryptoBytes::Store32LE(b, value);
  buffer.insert(buffer.end(), b, b + 4);
}

// The length prefix keeps neighbouring fields apart: "ab" then "c" hashes differently from "a"
// then "bc". An empty field still contributes four zero bytes.
void AppendWithLength(TBytes& buffer, const TBytes& data) {
  AppendLE32(buffer, static_cast<std::uint32_t>(data.size()));
  buffer.insert(buffer.end(), data.begin(), data.end());
}

// Blake2b with the given output length (1..64) over data.
TBytes Blake2b(const Byte* data, std::size_t count, int outputLength) {
  THash_Blake2b hash;
  // Blake2b mixes the digest length into its starting state, so this must precede the hashing, and
  // a 32-byte result is not the front half of a 64-byte one.
  hash.SetDigestSize(outputLength);
  return hash.ComputeHash(data, count);
}

// The BlaMka mixing of RFC 9106.
inline void GB(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
  const auto mul = [](std::uint64_t x, std::uint64_t y) {
    // Only the low halves are multiplied, and the sum wraps modulo 2^64. For x = 2^32 + 3 and y =
    // 5 the result is 2 * 3 * 5 = 30.
    return 2 * static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) * static_cast<std::uint32_t>(y);
  };
  a = a + b + mul(a, b);
  d = QsCryptoBytes::Ror64(d ^ a, 32);
  c = c + d + mul(c, d);
  b = QsCryptoBytes::Ror64(b ^ c, 24);
  a = a + b + mul(a, b);
  d = QsCryptoBytes::Ror64(d ^ a, 16);
  c = c + d + mul(c, d);
  b = QsCryptoBytes::Ror64(b ^ c, 63);
}

// P over sixteen words given by their indexes into the block.
inline void Permute(std::uint64_t* r, const int (&i)[16]) {
  // Seen as a 4 by 4 square of words, these four calls mix its columns; the next four mix its
  // diagonals, so each word can influence all sixteen.
  GB(r[i[0]], r[i[4]], r[i[8]], r[i[12]]);
  GB(r[i[1]], r[i[5]], r[i[9]], r[i[13]]);
  GB(r[i[2]], r[i[6]], r[i[10]], r[i[14]]);
  GB(r[i[3]], r[i[7]], r[i[11]], r[i[15]]);
  GB(r[i[0]], r[i[5]], r[i[10]], r[i[15]]);
  GB(r[i[1]], r[i[6]], r[i[11]], r[i[12]]);
  GB(r[i[2]], r[i[7]], r[i[8]], r[i[13]]);
  GB(r[i[3]], r[i[4]], r[i[9]], r[i[14]]);
}

// P over row k: the eight 16-byte registers 8k .. 8k + 7.
void RoundRows(std::uint64_t* r, int k) {
  int i[16];
  for (int n = 0; n < 16; ++n) i[n] = 16 * k + n;
  Permute(r, i);
}

// P over column k: the registers k, k + 8, ..., k + 56.
void RoundColumns(std::uint64_t* r, int k) {
  int i[16];
  for (int n = 0; n < 8; ++n) {
    // Registers are two adjacent words, hence the pairs. k = 1 selects words 2, 3, 18, 19 and so
    // on up to 114, 115.
    i[2 * n] = 2 * k + 16 * n;
    i[2 * n + 1] = 2 * k + 16 * n + 1;
  }
  Permute(r, i);
}

}  // namespace

// ======================================================================
// Pseudo-random sources
// ======================================================================

TPseudoRandsArgon2i::TPseudoRandsArgon2i(std::vector<std::uint64_t> values) : Values(std::move(values)) {}

TPseudoRandsArgon2i::~TPseudoRandsArgon2i() {
  if (!Values.empty()) QsCryptoBytes::SecureZero(Values.data(), Values.size() * sizeof(std::uint64_t));
}

std::uint64_t TPseudoRandsArgon2i::GetPseudoRand(int position, int, int) {
  return Values[static_cast<std::size_t>(position)];
}

// Only a reference is kept, so the object sees blocks as they are written and must not be used
// once the matrix is released.
TPseudoRandsArgon2d::TPseudoRandsArgon2d(const TArgon2LaneArray& lanes) : Lanes(lanes) {}

std::uint64_t TPseudoRandsArgon2d::GetPseudoRand(int, int lane, int prevIndex) {
  return Lanes[static_cast<std::size_t>(lane)][static_cast<std::size_t>(prevIndex)][0];
}

RefPtr<IArgon2PseudoRands> TArgon2d::GetPseudoRands(int, int, int, int) {
  return RefPtr<IArgon2PseudoRands>(new TPseudoRandsArgon2d(Lanes()));
}

RefPtr<IArgon2PseudoRands> TArgon2i::GetPseudoRands(int segmentLength, int pass, int lane, int slice) {
  TArgon2Block input{};
  input[0] = static_cast<std::uint64_t>(pass);
  input[1] = static_cast<std::uint64_t>(lane);
  input[2] = static_cast<std::uint64_t>(slice);
  // InitMemory has already replaced MemorySize with the rounded block count, so that value enters
  // the address input, while H0 was made from the caller's figure.
  input[3] = static_cast<std::uint64_t>(MemorySize);
  input[4] = static_cast<std::uint64_t>(Iterations);
  // A virtual call: when TArgon2id borrows this method the word is 2, not 1, so the two variants
  // draw different addresses.
  input[5] = static_cast<std::uint64_t>(GetArgon2Type());
  const TArgon2Block zero{};
  TArgon2Block inner{};
  TArgon2Block address{};
  std::vector<std::uint64_t> values(static_cast<std::size_t>(segmentLength));
  for (int i = 0; i < segmentLength; ++i) {
    if (i % 128 == 0) {
      // One address block serves 128 positions. The counter rises before use, so positions 0 to
      // 127 come from counter 1 and position 128 starts counter 2.
      ++input[6];
      // CompressBlock XORs into its target, so leftovers from the previous round would spoil the
      // result unless cleared here and for address below.
      inner.fill(0);
      CompressBlock(zero, input, inner);
      address.fill(0);
      CompressBlock(zero, inner, address);
    }
    values[static_cast<std::size_t>(i)] = address[static_cast<std::size_t>(i % 128)];
  }
  QsCryptoBytes::SecureZero(inner.data(), sizeof(inner));
  QsCryptoBytes::SecureZero(address.data(), sizeof(address));
  return RefPtr<IArgon2PseudoRands>(new TPseudoRandsArgon2i(std::move(values)));
}

RefPtr<IArgon2PseudoRands> TArgon2id::GetPseudoRands(int segmentLength, int pass, int lane, int slice) {
  // The first two slices of pass 0 take data-independent addresses; everything later reads them
  // from the matrix.
  if (pass == 0 && slice < SyncPoints / 2) return TArgon2i::GetPseudoRands(segmentLength, pass, lane, slice);
  return RefPtr<IArgon2PseudoRands>(new TPseudoRandsArgon2d(Lanes()));
}

// ======================================================================
// TArgon2
// ======================================================================

TArgon2::TArgon2(int outputLength) : OutputLength(outputLength) {}

TArgon2::~TArgon2() = default;

void TArgon2::CheckParameters() const {
  if (OutputLength > MaxOutputLength)
    throw InvalidOperationException("Current implementation of Argon2 only supports generating up to 1024 bytes");
  // Blake2b cannot produce an empty tag, so no output is refused as well.
  if (OutputLength < 1) throw InvalidOperationException("Argon2 requires an output length of at least 1 byte");
  if (Iterations < 1) throw InvalidOperationException("Cannot perform an Argon2 Hash with out at least 1 iteration");
  // An absolute floor only. With MemorySize 4 and two lanes this check passes, and InitMemory then
  // refuses because the rounded size is 0.
  if (MemorySize < 4) throw InvalidOperationException("Argon2 requires a minimum of 4kB of memory (MemorySize >= 4)");
  if (DegreeOfParallelism < 1)
    throw InvalidOperationException("Argon2 requires at least 1 thread (DegreeOfParallelism)");
}

TBytes TArgon2::InitialHash(const TBytes& password) const {
  TBytes input;
  // 40 is ten 32-bit words: six parameters and four length prefixes. With the full size reserved
  // the buffer does not move while secrets are appended, so the Wipe below covers them.
  input.reserve(40 + password.size() + Salt.size() + Secret.size() + AssociatedData.size());
  AppendLE32(input, static_cast<std::uint32_t>(DegreeOfParallelism));
  AppendLE32(input, static_cast<std::uint32_t>(OutputLength));
  AppendLE32(input, static_cast<std::uint32_t>(MemorySize));
  AppendLE32(input, static_cast<std::uint32_t>(Iterations));
  AppendLE32(input, Argon2Version);
  AppendLE32(input, static_cast<std::uint32_t>(GetArgon2Type()));
  AppendWithLength(input, password);
  AppendWithLength(input, Salt);
  AppendWithLength(input, Secret);
  AppendWithLength(input, AssociatedData);
  TBytes h0 = Blake2b(input.data(), input.size(), 64);
  QsCryptoBytes::Wipe(input);
  return h0;
}

void TArgon2::InitMemory(TBytes& h0) {
  const std::int64_t p = DegreeOfParallelism;
  // Rounds down to a multiple of four blocks per lane. For 100 KiB and p = 3 this is 12 * (100 /
  // 12) = 96, giving lanes of 32 blocks and segments of 8. The 64-bit type keeps 4 * p from
  // overflowing.
  const std::int64_t rounded = 4 * p * (MemorySize / (4 * p));
  if (rounded / p < 4) {
    QsCryptoBytes::Wipe(h0);
    throw InvalidOperationException("Memory should be enough to provide at least 4 blocks per DegreeOfParallelism");
  }
  MemorySize = static_cast<std::int32_t>(rounded);
  const std::size_t laneLength = static_cast<std::size_t>(rounded / p);
  // The blocks must start at zero: CompressBlock XORs into them, so in pass 0 a zero block simply
  // receives the compression result.
  LaneArray.assign(static_cast<std::size_t>(p), TArgon2Lane(laneLength, TArgon2Block{}));
  // H'(LE32(1024) || H0 || LE32(block) || LE32(lane)).
  TBytes input;
  AppendLE32(input, 1024);
  input.insert(input.end(), h0.begin(), h0.end());
  input.resize(input.size() + 8);
  for (std::uint32_t block = 0; block < 2; ++block) {
    for (std::size_t lane = 0; lane < LaneArray.size(); ++lane) {
      // The offsets follow from the layout: 4 length bytes and 64 bytes of H0 put the block number
      // at 68 and the lane number at 72.
      QsCryptoBytes::Store32LE(&input[68], block);
      QsCryptoBytes::Store32LE(&input[72], static_cast<std::uint32_t>(lane));
      TBytes bytes = HashPrime(input, 1024);
      TArgon2Block& target = LaneArray[lane][block];
      for (int w = 0; w < 128; ++w) target[static_cast<std::size_t>(w)] = QsCryptoBytes::Load64LE(&bytes[8 * w]);
      QsCryptoBytes::Wipe(bytes);
    }
  }
  QsCryptoBytes::Wipe(input);
  QsCryptoBytes::Wipe(h0);
}

std::uint32_t TArgon2::ReferenceIndex(int pass, int slice, int segmentLength, int position, bool sameLane,
                                      std::uint32_t j1) const {
  const std::int64_t laneLength = static_cast<std::int64_t>(LaneArray[0].size());
  // In its own lane a block may refer to the current segment's earlier blocks, except the one just
  // before it, which is already the other input. In other lanes only finished segments count, less
  // their last block when position is 0.
  const std::int64_t term = sameLane ? position - 1 : (position == 0 ? -1 : 0);
  std::int64_t area;
  std::int64_t start = 0;
  if (pass == 0) {
    area = slice == 0 ? position - 1 : static_cast<std::int64_t>(slice) * segmentLength + term;
  } else {
    // From the second pass on, the whole lane is filled, so only the segment being rewritten is
    // left out. The window then starts at the oldest block, just after this segment, or at 0 for
    // the last slice.
    area = laneLength - segmentLength + term;
    if (slice != SyncPoints - 1) start = static_cast<std::int64_t>(slice + 1) * segmentLength;
  }
  // Squaring favours recent blocks. With j1 = 2^31, x is 2^30; for an area of 100, y is 25, so the
  // index is start + 74. j1 = 0 picks the newest, start + 99.
  const std::uint64_t x = (static_cast<std::uint64_t>(j1) * j1) >> 32;
  const std::uint64_t y = (static_cast<std::uint64_t>(area) * x) >> 32;
  // area is 0 only for one-block segments at position 0 of a later slice;
  // the index then wraps to the lane's last block.
  std::int64_t index = (start + area - 1 - static_cast<std::int64_t>(y)) % laneLength;
  // The remainder of a negative number is negative in C++: -1 in a lane of 32 stays -1 and becomes
  // 31 here.
  if (index < 0) index += laneLength;
  return static_cast<std::uint32_t>(index);
}

void TArgon2::FillSegment(int pass, int slice, int lane, int segmentLength) {
  // InitMemory has already filled blocks 0 and 1 of each lane.
  const int startPosition = pass == 0 && slice == 0 ? 2 : 0;
  RefPtr<IArgon2PseudoRands> rands = GetPseudoRands(segmentLength, pass, lane, slice);
  if (segmentLength <= startPosition) return;
  const int laneLength = static_cast<int>(LaneArray[0].size());
  const int lanes = static_cast<int>(LaneArray.size());
  TArgon2Lane& current = LaneArray[static_cast<std::size_t>(lane)];
  for (int j = startPosition; j < segmentLength; ++j) {
    const int index = slice * segmentLength + j;
    // Block 0 is reached only from the second pass on, where its predecessor is the lane's last
    // block from the pass before.
    const int prev = index == 0 ? laneLength - 1 : index - 1;
    // Must be read inside the loop: the data-dependent source looks at block prev, which the
    // previous round has just written.
    const std::uint64_t v = rands->GetPseudoRand(j, lane, prev);
    // In the first slice no other lane has a finished segment, so the reference stays at home.
    // Otherwise the high half chooses: 7 with 4 lanes gives lane 3.
    const int refLane =
        pass == 0 && slice == 0 ? lane : static_cast<int>((v >> 32) % static_cast<std::uint64_t>(lanes));
    const std::uint32_t refIndex =
        ReferenceIndex(pass, slice, segmentLength, j, refLane == lane, static_cast<std::uint32_t>(v));
    CompressBlock(current[static_cast<std::size_t>(prev)], LaneArray[static_cast<std::size_t>(refLane)][refIndex],
                  current[static_cast<std::size_t>(index)]);
  }
}

void TArgon2::CompressBlock(const TArgon2Block& previous, const TArgon2Block& reference, TArgon2Block& current) {
  TArgon2Block r;
  TArgon2Block z;
  // r is kept apart from z because the unpermuted XOR is needed again at the end. It is complete
  // before current is written, so current may be one of the inputs.
  for (std::size_t i = 0; i < 128; ++i) r[i] = previous[i] ^ reference[i];
  z = r;
  for (int k = 0; k < 8; ++k) RoundRows(z.data(), k);
  for (int k = 0; k < 8; ++k) RoundColumns(z.data(), k);
  for (std::size_t i = 0; i < 128; ++i) current[i] ^= r[i] ^ z[i];
  QsCryptoBytes::SecureZero(r.data(), sizeof(r));
  QsCryptoBytes::SecureZero(z.data(), sizeof(z));
}

TBytes TArgon2::Finalize() {
  // The XOR of all lanes' last blocks is gathered in lane 0 itself, which alters the matrix; this
  // can therefore run only once, after the last pass.
  TArgon2Block& last = LaneArray[0].back();
  for (std::size_t lane = 1; lane < LaneArray.size(); ++lane) {
    const TArgon2Block& other = LaneArray[lane].back();
    for (std::size_t i = 0; i < 128; ++i) last[i] ^= other[i];
  }
  TBytes input;
  AppendLE32(input, static_cast<std::uint32_t>(OutputLength));
  input.resize(4 + 1024);
  for (std::size_t w = 0; w < 128; ++w) QsCryptoBytes::Store64LE(&input[4 + 8 * w], last[w]);
  TBytes tag = HashPrime(input, OutputLength);
  QsCryptoBytes::Wipe(input);
  return tag;
}

TBytes TArgon2::HashPrime(const TBytes& input, int outputLength) {
  if (outputLength <= 64) return Blake2b(input.data(), input.size(), outputLength);
  TBytes output;
  output.reserve(static_cast<std::size_t>(outputLength));
  TBytes v = Blake2b(input.data(), input.size(), 64);
  output.insert(output.end(), v.begin(), v.begin() + 32);
  // Each 64-byte digest gives its first 32 bytes until at most 64 remain, and the last digest is
  // used whole. For 100 bytes: 32, 32, then a final digest of 36. For 1024: thirty halves, then
  // 64.
  while (outputLength - static_cast<int>(output.size()) > 64) {
    TBytes next = Blake2b(v.data(), v.size(), 64);
    QsCryptoBytes::Wipe(v);
    v = std::move(next);
    output.insert(output.end(), v.begin(), v.begin() + 32);
  }
  TBytes final = Blake2b(v.data(), v.size(), outputLength - static_cast<int>(output.size()));
  QsCryptoBytes::Wipe(v);
  output.insert(output.end(), final.begin(), final.end());
  QsCryptoBytes::Wipe(final);
  return output;
}

TBytes TArgon2::DeriveBytes(const TBytes& password) {
  CheckParameters();
  // The matrix is released (and wiped by its allocator) however the call
  // ends.
  struct TReleaseLanes {
    TArgon2LaneArray& Lanes;
    // Swapping with an empty temporary really gives the memory back; clear() would keep the outer
    // array's capacity.
    ~TReleaseLanes() { TArgon2LaneArray().swap(Lanes); }
  } release{LaneArray};
  // Has to come before InitMemory, which overwrites MemorySize: H0 must cover the value the caller
  // set.
  TBytes h0 = InitialHash(password);
  InitMemory(h0);
  const int segmentLength = static_cast<int>(LaneArray[0].size()) / SyncPoints;
  // Every lane finishes a slice before any lane starts the next, because references into other
  // lanes expect those segments to be complete.
  for (int pass = 0; pass < Iterations; ++pass)
    for (int slice = 0; slice < SyncPoints; ++slice)
      for (int lane = 0; lane < DegreeOfParallelism; ++lane) FillSegment(pass, slice, lane, segmentLength);
  return Finalize();
}
