#pragma once
// Audio threads run with flush-to-zero and denormals-are-zero: the equaliser's
// states decay into subnormal numbers after a signal, which is slow on x86.

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace zv::routeprobe {

inline void flush_denormals_on_this_thread() {
#if defined(__SSE__) || defined(_M_X64)
  constexpr unsigned kFlushToZero = 0x8000;
  constexpr unsigned kDenormalsAreZero = 0x0040;
  _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
#endif
}

}  // namespace zv::routeprobe
