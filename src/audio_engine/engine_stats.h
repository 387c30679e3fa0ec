#pragma once
// The counters of one engine, shared by the engine commands, the engine thread
// and the stream callbacks. Every counter is a lock-free atomic so that a status
// poll never delays a callback; only the first stream error takes a lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zv {

struct EngineStats {
  // The two times are two readings of the clock at creation, in this order.
  EngineStats(std::uint64_t last_callback_ms, std::uint64_t engine_start_ms);

  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> overruns{0};
  std::atomic<std::uint64_t> xruns{0};
  // Nothing writes the drift counters; they stay 0 and are reported as such.
  std::atomic<std::uint64_t> drift_drops{0};
  std::atomic<std::uint64_t> drift_inserts{0};
  std::atomic<std::uint64_t> buffer_frames{0};
  std::atomic<std::uint64_t> resample_ratio_milli{1000};
  std::atomic<std::uint64_t> gain_reduction_centi_db{0};
  std::atomic<std::uint64_t> last_callback_ms;
  const std::uint64_t engine_start_ms;

  // Keeps the first stream error; later ones do not replace it.
  void record_error(std::string text);
  std::optional<std::string> error() const;

 private:
  mutable std::mutex error_lock_;
  std::optional<std::string> error_;
};

// A float of a counter's unit to the stored value: nearest integer, negative and
// not-a-number values give 0, too large ones the largest value.
std::uint64_t saturating_counter(double value);

}  // namespace zv
