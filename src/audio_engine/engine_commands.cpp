/*
 * Carries out requests to start, stop, retune and query the engine. A start checks the request,
 * changes the playback route, spawns a detached thread and blocks until that thread reports; only
 * a ready engine takes the place of the earlier one. From then on the handle in the shared state
 * is the link to it: the stop channel ends it, the parameters carry new settings, the counters
 * feed the status. The state lock guards the handle and the last error, and is held neither while
 * the route changes nor while a start waits.
 */
#include "audio_engine/engine_commands.h"

#include <cmath>
#include <string>

#include "audio_engine/engine_devices.h"
#include "audio_engine/engine_settings.h"
#include "audio_engine/engine_status.h"
#include "dsp/settings_to_params.h"
#include "base/os_error.h"
#include "base/thread.h"

namespace zv {

namespace {

// 2 shifted left by 20 bits: 2,097,152 bytes, or 2 MiB.
constexpr std::size_t kEngineThreadStack = 2u << 20;

EngineStatusSource source_of(const EngineHandle& handle) {
  return {handle.capture_device, handle.render_device, handle.sample_rate, handle.channels};
}

// A restore on a failed start is silent: the start's own answer says what went wrong.
void restore_quietly(EngineContext& context, AudioRouteState& route) {
  (void)restore_default_route(context.route_helper, route);
}

// Takes the running engine out of the state and tells it to stop; its thread
// tears down on its own.
void tell_running_engine_to_stop(AudioEngineState& state) {
  // Sending and clearing happen under one lock, so a handle gets a single stop message from here
  // and a second call finds nothing to do.
  std::lock_guard lock(state.lock);
  if (state.handle) {
    state.handle->stop_sender.send({});
    state.handle.reset();
  }
}

}  // namespace

Expected<void, std::string> validate_eq(const AudioEngineSettings& settings) {
  const auto& gains = settings.eqGains;
  const auto& frequencies = settings.eqFrequencies;
  if (gains.size() < 2 || gains.size() > kMaxEqPoints) {
    return unexpected("EQ 频段数量必须在 2 到 " + std::to_string(kMaxEqPoints) + " 之间。");
  }
  // Frequencies may be left out altogether: 10 gains pass with 0 or 10 frequencies and fail with
  // 9.
  if (!frequencies.empty() && frequencies.size() != gains.size()) {
    return unexpected(std::string("EQ 频率和增益数量不一致。"));
  }
  for (float f : frequencies) {
    // Infinity is greater than zero, so the sign test alone would let it through.
    if (!std::isfinite(f) || !(f > 0.0f)) return unexpected(std::string("EQ 频率必须是正数。"));
  }
  for (float g : gains) {
    if (!std::isfinite(g)) return unexpected(std::string("EQ 增益必须是有效数字。"));
  }
  return {};
}

// The checks ahead of the route step return directly; each failure after it puts the route back
// first. No failure path touches the handle, so an engine that was already running stays in place.
Expected<AudioEngineStatus, std::string> start_audio_engine(EngineContext& context, AudioEngineState& state,
                                                            AudioRouteState& route,
                                                            const StartAudioEngineRequest& request) {
  context.log.write("start command enter");
  if (auto valid = validate_eq(request.settings); !valid) return unexpected(valid.error());
  context.log.write("settings validated");
  if (request.captureDevice == request.renderDevice) {
    return unexpected(std::string("捕获设备和输出设备不能相同"));
  }
  if (is_playback_side_of(request.captureDevice, request.renderDevice)) {
    return unexpected(std::string(kRenderIsCapturedCable) + request.renderDevice);
  }

  // A route that cannot be changed is reported but does not end the start, since the request names
  // both stream devices itself.
  if (auto routed = route_to_cable(context.route_helper, route); !routed) {
    context.diagnostics << kRouteNotChangedLine << routed.error() << '\n' << std::flush;
  }
  context.log.write("route step done");

  auto params = new_engine_params(request.settings);
  context.log.write("params ready");

  auto stats = std::make_shared<EngineStats>();
  // Both times are set before the thread exists, so a status measures silence from this start.
  // Left at 0, the silence would span the whole Unix time and the engine would count as stale
  // before its first callback.
  stats->lastCallbackMs.store(context.clock());
  stats->engineStartMs.store(context.clock());

  auto [stop_sender, stop_receiver] = make_channel<StopMessage>();
  auto [ready_sender, ready_receiver] = make_channel<ReadyReport>();
  context.log.write("spawning engine thread");

  // The parameters and counters are shared with the handle stored below. The ready sender is
  // moved, not copied: once the thread drops it without a report, the wait below ends as
  // disconnected instead of running to the time limit.
  EngineThreadStart start{request.captureDevice,   request.renderDevice,    params, stats, state.spectrum,
                          std::move(ready_sender), std::move(stop_receiver)};
  // The thread may outlive this call, so the closure shares the host and parts and copies the log.
  // The diagnostics stream is held by plain pointer and must outlive every engine thread. The
  // lease is taken here on the calling thread, so the engine is counted before its thread first
  // runs.
  auto thread =
      start_thread(ThreadOptions{"", kEngineThreadStack},
                   [host = context.host, parts = context.parts, log = context.log, diagnostics = &context.diagnostics,
                    start = std::move(start), lease = state.threads.enter()]() mutable {
                     engine_thread_main(*host, *parts, log, *diagnostics, std::move(start));
                     // Given back only after engine_thread_main has returned, because
                     // stop_engine_on_exit takes a count of none to mean that the streams are
                     // released.
                     lease.release();
                   });
  if (!thread) {
    restore_quietly(context, route);
    return unexpected("启动音频引擎失败：" + os_error_text(thread.error()));
  }
  // Nothing joins the thread; the stop message ends it and the lease lets the exit path wait for
  // it.
  thread->detach();

  std::optional<ReadyReport> report;
  // Waits at most ready_wait, 6000 ms by default. After a timeout the thread may still be at work,
  // but it never becomes the handle, and this side's stop sender is destroyed on return.
  switch (ready_receiver.receive_for(context.ready_wait, report)) {
    case ReceiveOutcome::timed_out:
      restore_quietly(context, route);
      return unexpected(std::string("启动音频引擎超时：timed out waiting on channel"));
    case ReceiveOutcome::disconnected:
      restore_quietly(context, route);
      return unexpected(std::string("启动音频引擎超时：channel is empty and sending half is closed"));
    case ReceiveOutcome::message:
      break;
  }

  if (auto* failure = std::get_if<std::string>(&*report)) {
    {
      // The inner scope frees the state lock before the route is restored, because the two locks
      // must not be held together. Only a failure the engine itself reported is stored; timeouts
      // leave last_error as it was.
      std::lock_guard lock(state.lock);
      state.last_error = *failure;
    }
    restore_quietly(context, route);
    return unexpected(std::move(*failure));
  }

  auto& ready = std::get<EngineReady>(*report);
  // Held to the end, so a status poll sees either the earlier engine or the new one with
  // last_error cleared, never a state in between.
  std::lock_guard lock(state.lock);
  if (state.handle) {
    // The earlier engine ran until now, so sound never stops while a start is
    // still uncertain.
    state.handle->stop_sender.send({});
    state.handle.reset();
  }
  // Must come before the handle is filled: the next statement moves the device names and the
  // counters away.
  auto status = engine_status_snapshot({ready.capture_device, ready.render_device, ready.sample_rate, ready.channels},
                                       *stats, context.clock());
  state.handle.emplace(EngineHandle{std::move(stop_sender), std::move(ready.capture_device),
                                    std::move(ready.render_device), ready.sample_rate, ready.channels,
                                    std::move(params), std::move(stats)});
  state.last_error.reset();
  return status;
}

AudioEngineStatus stop_audio_engine(EngineContext& context, AudioEngineState& state, AudioRouteState& route) {
  // The stop is only sent, not awaited, so the engine may still be tearing down while the route is
  // restored and this call returns.
  tell_running_engine_to_stop(state);
  if (auto restored = restore_default_route(context.route_helper, route); !restored) {
    context.diagnostics << kRestoreFailedLine << restored.error() << '\n' << std::flush;
  }
  return not_running_status(std::nullopt);
}

bool stop_engine_on_exit(AudioEngineState& state, std::chrono::milliseconds limit) {
  tell_running_engine_to_stop(state);
  // The state lock is already free here, so other commands are not blocked during the wait. The
  // count also covers engines replaced earlier that are still tearing down.
  return state.threads.wait_until_none(limit);
}

AudioEngineStatus audio_engine_status(AudioEngineState& state, std::uint64_t now_ms) {
  std::lock_guard lock(state.lock);
  if (!state.handle) return not_running_status(state.last_error);
  // The lock stays held while the counters are read, so a stop or a new start cannot clear the
  // handle meanwhile. The statistics lock is taken inside it, in that order.
  return engine_status_snapshot(source_of(*state.handle), *state.handle->stats, now_ms);
}

Expected<void, std::string> update_audio_engine(AudioEngineState& state, const AudioEngineSettings& settings) {
  // Checked before the lock is taken and anything is stored, so a rejected curve leaves the
  // running engine's sound as it was.
  if (auto valid = validate_eq(settings); !valid) return unexpected(valid.error());
  std::lock_guard lock(state.lock);
  if (!state.handle) return unexpected(std::string("音频引擎尚未启动"));
  // The rate is the one the engine reported when it started, since the filter taps fit one rate
  // only.
  update_engine_params(*state.handle->params, settings, static_cast<float>(state.handle->sample_rate));
  return {};
}

SpectrumSnapshot get_audio_spectrum(AudioEngineState& state) {
  std::optional<SpectrumSnapshot> copy;
  state.spectrum->with_lock([&](const SpectrumBands& bands) { copy = to_spectrum_snapshot(bands); });
  // The copy stays empty when the lock is poisoned and the callback does not run; the default
  // spectrum then stands in.
  return copy ? std::move(*copy) : default_spectrum();
}

Expected<AudioDeviceList, std::string> list_audio_devices(audio::Host& host) {
  auto names = list_device_names(host);
  if (!names) return unexpected(names.error());
  return AudioDeviceList{std::move(names->inputs), std::move(names->outputs), std::move(names->default_input),
                         std::move(names->default_output)};
}

}  // namespace zv
