#include "audio_engine/engine_status.h"

namespace zv {

AudioEngineStatus engine_status_snapshot(const EngineStatusSource& source, EngineStats& stats, std::uint64_t now_ms) {
  const std::uint64_t last_callback = stats.lastCallbackMs.load();
  const std::uint64_t silent_for = now_ms > last_callback ? now_ms - last_callback : 0;

  // A poisoned statistics lock hides the stored error; the 3-second rule still holds.
  std::optional<std::string> error;
  stats.error.with_lock([&](const std::optional<std::string>& stored) { error = stored; });
  if (!error && silent_for > kStaleAfterMs) error = std::string(kEngineStale);

  AudioEngineStatus status;
  status.running = !error.has_value();
  status.capture_device = source.capture_device;
  status.render_device = source.render_device;
  status.sample_rate = source.sample_rate;
  status.channels = source.channels;
  status.underruns = stats.underruns.load();
  status.overruns = stats.overruns.load();
  status.xruns = stats.xruns.load();
  status.drift_drops = stats.driftDrops.load();
  status.drift_inserts = stats.driftInserts.load();
  status.buffer_frames = stats.bufferFrames.load();
  status.resample_ratio = static_cast<double>(stats.resampleRatioMilli.load()) / 1000.0;
  status.gain_reduction_db = static_cast<double>(stats.gainReductionCentiDb.load()) / 100.0;
  status.error = std::move(error);
  return status;
}

AudioEngineStatus not_running_status(std::optional<std::string> error) {
  AudioEngineStatus status;
  status.running = false;
  status.error = std::move(error);
  return status;
}

}  // namespace zv
