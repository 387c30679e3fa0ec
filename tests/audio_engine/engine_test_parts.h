#pragma once
// Stream parts for engine tests: the capture callback copies the first two
// channels of each frame into the ring, the render callback copies them back out
// (silence when the ring is empty) and stamps the render time; stream errors are
// recorded as the engine's first error. The test can make the render parts wait
// and the analyser refuse to start.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "audio_engine/engine_stats.h"
#include "audio_engine/engine_stream_parts.h"
#include "base/unix_time.h"

namespace zv::testing {

inline void record_first_error(EngineStats& stats, std::string text) {
  stats.error.with_lock([&](std::optional<std::string>& error) {
    if (!error) error = std::move(text);
  });
}

class LoopbackParts final : public EngineStreamParts {
 public:
  std::function<void()> before_render;
  std::atomic<bool> refuse_analyzer{false};
  std::atomic<int> analyzers_spawned{0};
  std::atomic<std::uint64_t> render_ring_capacity{0};
  std::atomic<int> analyzers_running{0};

  StreamCallbacks capture(SampleRingProducer ring, std::shared_ptr<EngineStats> stats,
                          std::uint16_t channels) override {
    auto data = [ring = std::move(ring), channels](std::span<const float> samples) mutable {
      for (std::size_t i = 0; i + channels <= samples.size(); i += channels) {
        const float frame[2] = {samples[i], samples[i + (channels > 1 ? 1 : 0)]};
        ring.push_frame(frame, 2);
      }
    };
    auto error = [stats](audio::AudioError e) { record_first_error(*stats, "捕获流错误：" + e.text()); };
    return {std::move(data), std::move(error)};
  }

  RenderCallbacks render(std::uint32_t, SampleRingConsumer ring, SampleRingProducer tap, std::shared_ptr<EngineParams>,
                         std::shared_ptr<EngineStats> stats, std::uint16_t channels) override {
    if (before_render) before_render();
    render_ring_capacity = ring.capacity();
    auto data = [ring = std::move(ring), tap = std::move(tap), stats, channels](std::span<float> out) mutable {
      stats->lastCallbackMs.store(now_unix_ms());
      for (std::size_t i = 0; i + channels <= out.size(); i += channels) {
        float frame[2] = {0.0f, 0.0f};
        if (!ring.pop_frame(frame, 2)) frame[0] = frame[1] = 0.0f;
        for (std::uint16_t c = 0; c < channels; ++c) out[i + c] = frame[c % 2];
      }
    };
    auto error = [stats](audio::AudioError e) { record_first_error(*stats, "输出流错误：" + e.text()); };
    return {std::move(data), std::move(error)};
  }

  std::optional<Thread> spawn_analyzer(SampleRingConsumer, std::shared_ptr<SharedSpectrum>, float,
                                       StopFlag stop) override {
    if (refuse_analyzer.load()) return std::nullopt;
    ++analyzers_spawned;
    auto started = start_thread({"zorvelin-analyzer", 2u << 20}, [this, stop] {
      ++analyzers_running;
      while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --analyzers_running;
    });
    if (!started) return std::nullopt;
    return std::move(*started);
  }
};

}  // namespace zv::testing
