#include "base/flush_denormals.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace zv {

void flush_denormals_to_zero() noexcept {
#if defined(__SSE__) || defined(__x86_64__)
  // Bit 15 flushes results to zero, bit 6 treats subnormal inputs as zero.
  _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
}

}  // namespace zv
