#pragma once
// Which adapter serves sound on this Linux session: PipeWire natively where the sound
// server is PipeWire (what most desktops run now), PulseAudio's where a PulseAudio server
// runs. Through PipeWire's PulseAudio service a stream cannot ask the graph for its period
// and every frame takes a detour through that service's one thread.

#include <memory>
#include <string>
#include <string_view>

#include "platform/audio.h"

namespace zv::audio {

enum class LinuxAudioServer { PulseAudio, PipeWire };

constexpr std::string_view linux_audio_server_name(LinuxAudioServer server) {
  return server == LinuxAudioServer::PipeWire ? "PipeWire" : "PulseAudio";
}

// The PulseAudio service that answers names itself "... on PipeWire ...", or only a
// PipeWire daemon answers: PipeWire. Otherwise PulseAudio, whose host then reports a
// missing server as the calls that need one fail.
LinuxAudioServer detect_linux_audio_server(const std::string& client_name);

// The host of the adapter detect_linux_audio_server chooses, chosen once.
std::unique_ptr<Host> new_linux_audio_host(std::string client_name);

}  // namespace zv::audio
