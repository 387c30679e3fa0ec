/*
 * Pins down how saturating_cast turns floating-point values into integers: NaN becomes 0,
 * fractions are cut toward zero, and values out of range stop at the nearest limit of the target
 * type. Each table row feeds one value to several widths, so the same number can fit one type and
 * be clamped in another.
 */
#include "base/saturating_cast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace zv {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SaturatingCast, ToUnsigned) {
  struct Row {
    double value;
    std::uint64_t u64;
    std::uint32_t u32;
    std::uint8_t u8;
  };
  // 256.0 fits the two wider types but is clamped to 255 in eight bits, while 255.9 loses its
  // fraction first and fits all three. Negative values end at 0 and do not wrap around.
  const Row rows[] = {
      {kNaN, 0, 0, 0},
      {-kNaN, 0, 0, 0},
      {-1.0, 0, 0, 0},
      {-0.5, 0, 0, 0},
      {-kInf, 0, 0, 0},
      {0.0, 0, 0, 0},
      {0.99, 0, 0, 0},
      {1.5, 1, 1, 1},
      {255.9, 255, 255, 255},
      {256.0, 256, 256, 255},
      {4294967295.0, 4294967295u, 4294967295u, 255},
      {4294967296.0, 4294967296u, 4294967295u, 255},
      {18446744073709549568.0, 18446744073709549568u, 4294967295u, 255},  // largest double below 2^64
      {18446744073709551616.0, UINT64_MAX, 4294967295u, 255},             // 2^64
      {1e300, UINT64_MAX, 4294967295u, 255},
      {kInf, UINT64_MAX, 4294967295u, 255},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(saturating_cast<std::uint64_t>(row.value), row.u64);
    EXPECT_EQ(saturating_cast<std::uint32_t>(row.value), row.u32);
    EXPECT_EQ(saturating_cast<std::uint8_t>(row.value), row.u8);
  }
}

TEST(SaturatingCast, ToSigned) {
  struct Row {
    double value;
    std::int64_t i64;
    std::int32_t i32;
    std::int16_t i16;
  };
  // The limits are not symmetric: for 16 bits, 32768.0 is clamped to 32767, but -32768 is itself
  // in range and clamping starts at -32769.0. -2^63 is exact as a double, whereas INT64_MAX is
  // not.
  const Row rows[] = {
      {kNaN, 0, 0, 0},
      {-0.9, 0, 0, 0},
      {-1.9, -1, -1, -1},
      {32767.5, 32767, 32767, 32767},
      {32768.0, 32768, 32768, 32767},
      {-32769.0, -32769, -32769, -32768},
      {2147483648.0, 2147483648, INT32_MAX, 32767},
      {-2147483649.0, -2147483649, INT32_MIN, -32768},
      {9223372036854775807.0, INT64_MAX, INT32_MAX, 32767},  // rounds to 2^63
      {-9223372036854775808.0, INT64_MIN, INT32_MIN, -32768},
      {kInf, INT64_MAX, INT32_MAX, 32767},
      {-kInf, INT64_MIN, INT32_MIN, -32768},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(saturating_cast<std::int64_t>(row.value), row.i64);
    EXPECT_EQ(saturating_cast<std::int32_t>(row.value), row.i32);
    EXPECT_EQ(saturating_cast<std::int16_t>(row.value), row.i16);
  }
}

TEST(SaturatingCast, FromFloat) {
  EXPECT_EQ(saturating_cast<std::uint32_t>(std::nanf("")), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-3.0f), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967296.0f), UINT32_MAX);   // float(UINT32_MAX) is 2^32
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967040.0f), 4294967040u);  // largest float below 2^32
  // Floats just below 2^31 are 128 apart, so 2147483648 - 128 is the largest one that fits.
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483520.0f), 2147483520);
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483648.0f), INT32_MAX);
  EXPECT_EQ(saturating_cast<std::uint64_t>(std::numeric_limits<float>::infinity()), UINT64_MAX);
  // An out-of-range conversion is no constant expression, so this compiles only if the range is
  // tested before the cast.
  static_assert(saturating_cast<std::uint16_t>(70000.0) == 65535);
}

}  // namespace
}  // namespace zv
