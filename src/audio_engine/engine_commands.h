#pragma once
// The six engine commands of the page. All of them run on the thread that
// delivered the request; a start waits there for its engine's ready report.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "audio_engine/engine_log.h"
#include "audio_engine/engine_state.h"
#include "audio_engine/engine_stream_parts.h"
#include "audio_route/audio_route.h"
#include "base/expected.h"
#include "platform/audio.h"
#include "records/engine_records.h"

namespace zv {

inline constexpr std::chrono::milliseconds kReadyWait{6000};

// A start whose render device is the playback side of the cable it captures:
// followed by that device's name.
inline constexpr std::string_view kRenderIsCapturedCable = "输出设备不能是所捕获虚拟线缆的播放端：";

// What the commands run on. The host and the parts are shared with every engine
// thread, which may outlive the command that started it.
struct EngineContext {
  std::shared_ptr<audio::Host> host;
  std::shared_ptr<EngineStreamParts> parts;
  RouteHelper& route_helper;
  EngineLog log;
  // Standard error in the program: the route diagnostics of start and stop.
  std::ostream& diagnostics;
  std::function<std::uint64_t()> clock;
  std::chrono::milliseconds ready_wait = kReadyWait;
};

// The first of the four curve checks that fails, as its message.
Expected<void, std::string> validate_eq(const AudioEngineSettings& settings);

Expected<AudioEngineStatus, std::string> start_audio_engine(EngineContext& context, AudioEngineState& state,
                                                            AudioRouteState& route,
                                                            const StartAudioEngineRequest& request);

// Never fails: the running engine, if any, is told to stop and the saved
// playback device is set back.
AudioEngineStatus stop_audio_engine(EngineContext& context, AudioEngineState& state, AudioRouteState& route);

// How long the way out of the program waits for the engine threads to release
// their streams.
inline constexpr std::chrono::milliseconds kExitStreamWait{2000};

// On the way out of the program: the running engine is told to stop, then the
// call waits at most `limit` until no engine thread holds its streams any more
// (false when one still did). The route is left to the caller.
bool stop_engine_on_exit(AudioEngineState& state, std::chrono::milliseconds limit);

// The status at `now_ms` (Unix milliseconds).
AudioEngineStatus audio_engine_status(AudioEngineState& state, std::uint64_t now_ms);

Expected<void, std::string> update_audio_engine(AudioEngineState& state, const AudioEngineSettings& settings);

SpectrumSnapshot get_audio_spectrum(AudioEngineState& state);

Expected<AudioDeviceList, std::string> list_audio_devices(audio::Host& host);

}  // namespace zv
