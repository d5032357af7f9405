// SHA-512 compression compiled for AVX2 and BMI2: the shared compression
// (QsShaCore::Sha512Blocks, message schedule in vectors beside the scalar
// rounds) with rorx for the rotates of the rounds and three-operand VEX
// forms for the schedule; and the same source compiled for AVX-512VL as
// well, whose vprorq makes each rotate of the schedule one instruction
// instead of three (about a tenth faster where the CPU has it). Measured on AVX2 machines this beats a schedule of
// two blocks at once in 256-bit registers: the rounds are latency-bound, and
// the one-block schedule fills the idle slots of every block's rounds where
// the two-block one leaves the second block's rounds alone.
#include <immintrin.h>

#include "crypto/QsCpuFeatures.h"
#include "crypto/QsShaCore.h"

namespace QsShaCore {

static_assert(Sha512Avx2Features == (QsCpuFeatures::cfAVX2 | QsCpuFeatures::cfBMI2), "feature bits");
static_assert(Sha512Avx512Features == (Sha512Avx2Features | QsCpuFeatures::cfAVX512F | QsCpuFeatures::cfAVX512VL),
              "feature bits");

__attribute__((target("avx2,bmi2"))) void Sha512Avx2(std::uint64_t state[8], const std::uint8_t* blocks,
                                                     std::size_t count) {
  Sha512Blocks(state, blocks, count);
}

__attribute__((target("avx2,bmi2,avx512f,avx512vl"))) void Sha512Avx512(std::uint64_t state[8],
                                                                        const std::uint8_t* blocks,
                                                                        std::size_t count) {
  Sha512Blocks(state, blocks, count);
}

}  // namespace QsShaCore
