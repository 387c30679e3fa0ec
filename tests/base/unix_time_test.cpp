#include "base/unix_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace zv {
namespace {

// time() reads the same wall clock in whole seconds: the milliseconds fall between the
// seconds read before and after, which a wrong unit or epoch cannot.
TEST(UnixTime, MillisecondsOfTheWallClockSince1970) {
  const std::time_t before = std::time(nullptr);
  const std::uint64_t ms = now_unix_ms();
  const std::time_t after = std::time(nullptr);
  ASSERT_GT(before, 0);
  EXPECT_GE(ms, static_cast<std::uint64_t>(before) * 1000);
  EXPECT_LT(ms, (static_cast<std::uint64_t>(after) + 1) * 1000);
}

}  // namespace
}  // namespace zv
