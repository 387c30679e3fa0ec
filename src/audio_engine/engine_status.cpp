/*
 * Builds status records from an engine's counters, or an idle one when no engine runs. An engine
 * counts as running while it has no stored error and its last callback is recent enough.
 */
#include "audio_engine/engine_status.h"

namespace zv {

AudioEngineStatus engine_status_snapshot(const EngineStatusSource& source, EngineStats& stats, std::uint64_t now_ms) {
  const std::uint64_t last_callback = stats.lastCallbackMs.load();
  // A callback can stamp a later time than now_ms. With 5000 against 5010 the unsigned difference
  // would wrap to a huge value, so it becomes 0.
  const std::uint64_t silent_for = now_ms > last_callback ? now_ms - last_callback : 0;

  // A poisoned statistics lock hides the stored error; the 3-second rule still holds.
  std::optional<std::string> error;
  stats.error.with_lock([&](const std::optional<std::string>& stored) { error = stored; });
  // A stored error takes precedence over staleness, and a silence of exactly kStaleAfterMs still
  // passes.
  if (!error && silent_for > kStaleAfterMs) error = std::string(kEngineStale);

  AudioEngineStatus status;
  status.running = !error.has_value();
  status.captureDevice = source.capture_device;
  status.renderDevice = source.render_device;
  status.sampleRate = source.sample_rate;
  status.channels = source.channels;
  status.underruns = stats.underruns.load();
  status.overruns = stats.overruns.load();
  status.xruns = stats.xruns.load();
  status.driftDrops = stats.driftDrops.load();
  status.driftInserts = stats.driftInserts.load();
  status.bufferFrames = stats.bufferFrames.load();
  // Stored in thousandths: 1002 becomes 1.002.
  status.resampleRatio = static_cast<double>(stats.resampleRatioMilli.load()) / 1000.0;
  status.gainReductionDb = static_cast<double>(stats.gainReductionCentiDb.load()) / 100.0;
  // Microseconds to milliseconds, 20000 giving 20.0; at 0 the field keeps its default.
  if (const std::uint64_t target = stats.renderTargetUs.load()) status.renderTargetMs = double(target) / 1000.0;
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
