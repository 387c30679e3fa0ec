#pragma once
// Eight floats as one value, for the vector loops of the processors. Written with the
// compiler's vector extension, so the same loop becomes whatever instructions the
// function it is compiled into targets (two SSE registers per value in the portable
// code, one AVX register in code built for AVX2). The helpers are always inlined: a
// call would pass the value on the stack in the portable code.

#include <cstring>

namespace zv {

typedef float Lanes8 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline Lanes8 load8(const float* p) noexcept {
  Lanes8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) inline void store8(float* p, Lanes8 v) noexcept { std::memcpy(p, &v, sizeof v); }

__attribute__((always_inline)) inline Lanes8 splat8(float x) noexcept { return Lanes8{} + x; }

}  // namespace zv
