/*
 * Reads the system clock as whole milliseconds, clamping negative readings before the cast could
 * make them huge.
 */
#include "base/unix_time.h"

#include <chrono>

namespace zv {

std::uint64_t now_unix_ms() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace zv
