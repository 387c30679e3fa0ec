#pragma once
// Float-to-integer casts that saturate: NaN gives 0, values below the type's range
// its minimum (0 for unsigned types, so negatives give 0), values above it
// (+inf included) its maximum; everything else is truncated toward zero. A plain
// static_cast is undefined behaviour outside the range.

#include <concepts>
#include <limits>

namespace zv {

template <std::integral Int, std::floating_point Float>
constexpr Int saturating_cast(Float value) {
  using Limits = std::numeric_limits<Int>;
  if (value != value) return 0;  // NaN
  // min() (0 or minus a power of two) is exact in any float type; max() is either
  // exact or rounds up to the next power of two, so ">=" catches every value that
  // does not fit and every value it catches truncates to max() anyway.
  if (value <= static_cast<Float>(Limits::min())) return Limits::min();
  if (value >= static_cast<Float>(Limits::max())) return Limits::max();
  return static_cast<Int>(value);
}

}  // namespace zv
