/*
 * Keeps the first error under a lock and turns floating-point amounts into counters.
 */
#include "audio_engine/engine_stats.h"

#include <cmath>
#include <limits>

namespace zv {

EngineStats::EngineStats(std::uint64_t last_callback, std::uint64_t engine_start)
    : last_callback_ms(last_callback), engine_start_ms(engine_start) {}

void EngineStats::record_error(std::string text) {
  std::lock_guard lock(error_lock_);
  if (!error_) error_ = std::move(text);
}

std::optional<std::string> EngineStats::error() const {
  std::lock_guard lock(error_lock_);
  return error_;
}

std::uint64_t saturating_counter(double value) {
  // Written as a negation so that NaN gives 0 too.
  if (!(value > 0.0)) return 0;
  const double rounded = std::round(value);
  // As a double this literal is 2^64; converting such a value would be undefined, so it is capped
  // first.
  if (rounded >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace zv
