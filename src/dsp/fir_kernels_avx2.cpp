// The FIR's kernels for processors with AVX2 and FMA: this file alone is compiled with
// -mavx2 -mfma, and FirFilter takes these only where the processor has both. It holds
// no data made at start-up and nothing of its own outside its unnamed namespace but the
// set, so none of its instructions run before that choice.
#if defined(__x86_64__)

#include <immintrin.h>

#include "dsp/fir_kernels.h"

namespace zv::fir_kernels {

namespace {

struct Avx2Fma {
  // Fused: the product and the sum rounded once.
  __attribute__((always_inline)) static Lanes8 mul_add(Lanes8 a, Lanes8 b, Lanes8 acc) noexcept {
    return Lanes8(_mm256_fmadd_ps(__m256(a), __m256(b), __m256(acc)));
  }
};

}  // namespace

constinit const Set kAvx2Fma = set_for<Avx2Fma>();

}  // namespace zv::fir_kernels

#endif
