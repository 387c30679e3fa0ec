#include "audio_engine/engine_thread.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "analyzer/spectrum_analyzer.h"
#include "audio_engine/engine_devices.h"
#include "audio_engine/engine_stats.h"

namespace zv {

StopFlag new_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

std::uint64_t engine_ring_capacity(std::uint32_t sample_rate) {
  return std::max<std::uint64_t>(2048, 2 * (sample_rate / 25));
}

namespace {

// "12" for 12000 us, "12.5" for 12500 us.
std::string milliseconds_text(std::uint32_t microseconds) {
  std::string text = std::to_string(microseconds / 1000);
  if (const std::uint32_t tenths = microseconds % 1000 / 100) text += "." + std::to_string(tenths);
  return text;
}

// Finds the device of `direction` named `name`: the device, or the text to report.
Expected<std::unique_ptr<audio::Device>, std::string> find_named(audio::Host& host, audio::Direction direction,
                                                                 const std::string& name, const char* not_found) {
  auto device = find_device_by_name(host, direction, name);
  if (!device) return unexpected(device.error().text());
  if (!*device) return unexpected(not_found + name);
  return std::move(*device);
}

// Everything the thread made, released in the order the tear-down needs.
struct Running {
  StopFlag stop;
  std::unique_ptr<audio::Stream> capture;
  std::unique_ptr<audio::Stream> render;
  std::optional<Thread> analyzer;

  void stop_analyzer() {
    stop->store(true);
    if (analyzer && analyzer->joinable()) analyzer->join();
    analyzer.reset();
  }
  void tear_down() {
    // The flag goes up before either stream is dropped, and the capture side
    // goes first so the render side never waits on a producer that is gone.
    if (stop) stop->store(true);
    capture.reset();
    render.reset();
    stop_analyzer();
  }
  ~Running() { tear_down(); }
};

}  // namespace

void engine_thread_main(audio::Host& host, EngineStreamParts& parts, const EngineLog& log, std::ostream& diagnostics,
                        EngineThreadStart start) {
  auto report = [&](std::string text) { start.ready.send(ReadyReport(std::move(text))); };
  log.write("thread start");

  auto capture_device = find_named(host, audio::Direction::Input, start.capture_device, "找不到捕获设备：");
  if (!capture_device) return report(capture_device.error());
  auto render_device = find_named(host, audio::Direction::Output, start.render_device, "找不到输出设备：");
  if (!render_device) return report(render_device.error());
  log.write("capture device found");

  auto capture_config = engine_stream_config(**capture_device, audio::Direction::Input);
  if (!capture_config) return report(capture_config.error());
  auto render_config = engine_stream_config(**render_device, audio::Direction::Output);
  if (!render_config) return report(render_config.error());
  if (capture_config->sample_rate != render_config->sample_rate) {
    return report("输入和输出采样率不一致：" + std::to_string(capture_config->sample_rate) + " Hz vs " +
                  std::to_string(render_config->sample_rate) + " Hz");
  }
  const std::uint32_t sample_rate = capture_config->sample_rate;

  auto ring = new_sample_ring(engine_ring_capacity(sample_rate));
  auto tap = new_sample_ring(kAnalyzerTapFloats);
  Running running{new_stop_flag(), nullptr, nullptr, std::nullopt};
  log.write("configs ready");

  auto capture_callbacks = parts.capture(std::move(ring.producer), start.stats, capture_config->channels);
  auto capture = (*capture_device)
                     ->build_input_stream(capture_config->request(), std::move(capture_callbacks.data),
                                          std::move(capture_callbacks.error));
  if (!capture) return report("创建捕获流失败：" + capture.error().text());
  running.capture = std::move(*capture);
  log.write("input stream ready");

  auto render_callbacks = parts.render(sample_rate, std::move(ring.consumer), std::move(tap.producer), start.params,
                                       start.stats, render_config->channels);
  auto render = (*render_device)
                    ->build_output_stream(render_config->request(), std::move(render_callbacks.data),
                                          std::move(render_callbacks.error));
  if (!render) return report("创建输出流失败：" + render.error().text());
  running.render = std::move(*render);
  log.write("output stream ready");

  running.analyzer =
      parts.spawn_analyzer(std::move(tap.consumer), start.spectrum, static_cast<float>(sample_rate), running.stop);
  if (!running.analyzer) {
    // An internal fault: nothing is reported, so the command sees the ready
    // channel closed without a message.
    diagnostics << "failed to spawn analyzer thread\n" << std::flush;
    return;
  }

  if (auto started = running.capture->start(); !started) {
    running.stop_analyzer();
    return report("启动捕获流失败：" + started.error().text());
  }
  log.write("input playing");
  if (auto started = running.render->start(); !started) {
    running.stop_analyzer();
    return report("启动输出流失败：" + started.error().text());
  }
  log.write("output playing");

  start.ready.send(
      ReadyReport(EngineReady{start.capture_device, start.render_device, sample_rate, render_config->channels}));
  log.write("ready sent");

  // Until told to stop, the render stream's target in force is published for the status
  // and each change logged, looked at once a second.
  std::optional<std::uint32_t> logged_target;
  for (;;) {
    const std::optional<std::uint32_t> target = running.render->render_target_microseconds();
    start.stats->renderTargetUs.store(target.value_or(0), std::memory_order_relaxed);
    if (target && target != logged_target) {
      log.write("render target " + milliseconds_text(*target) + " ms");
      logged_target = target;
    }
    std::optional<StopMessage> message;
    if (start.stop.receive_for(std::chrono::milliseconds(1000), message) != ReceiveOutcome::timed_out) break;
  }
  // Captured samples that were no sound leave a trace once the streams are gone, so the
  // count is final; a clean run writes nothing here.
  running.tear_down();
  const std::uint64_t repaired = start.stats->repairedSamples.load(std::memory_order_relaxed);
  if (repaired > 0) log.write("captured samples repaired: " + std::to_string(repaired));
}

}  // namespace zv
