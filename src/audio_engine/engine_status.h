#pragma once
// The status answers of the engine commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio_engine/engine_stats.h"
#include "records/engine_records.h"

namespace zv {

inline constexpr std::string_view kEngineStale = "音频引擎超过 3 秒没有回调，设备可能已断开。";
// More than this long without a render callback and a running engine reads as gone.
inline constexpr std::uint64_t kStaleAfterMs = 3000;

// What the status names of an engine: from its handle or its ready report.
struct EngineStatusSource {
  const std::string& capture_device;
  const std::string& render_device;
  std::uint32_t sample_rate;
  std::uint16_t channels;
};

// The status of an engine at `now_ms`: its first stream error, else the stale
// text when the render callbacks have stopped for more than 3 s; running exactly
// when there is no error.
AudioEngineStatus engine_status_snapshot(const EngineStatusSource& source, EngineStats& stats, std::uint64_t now_ms);

// No engine: null devices, zero counters, ratio 1, and `error`.
AudioEngineStatus not_running_status(std::optional<std::string> error);

}  // namespace zv
