/*
 * Probes which sound servers answer and builds the host of the matching adapter.
 */
#include "platform/linux/audio_host/linux_audio_host.h"

#include "platform/linux/pipewire/pipewire_core.h"
#include "platform/linux/pipewire/pipewire_host.h"
#include "platform/linux/pulse/pulse_connection.h"
#include "platform/linux/pulse/pulse_host.h"

namespace zv::audio {

LinuxAudioServer detect_linux_audio_server(const std::string& client_name) {
  // Only whether the open succeeded is kept; the probe's result is destroyed at the end of this
  // statement.
  const bool pipewire_answers = static_cast<bool>(pipewire::PwCore::open(client_name));
  if (!pipewire_answers) return LinuxAudioServer::PulseAudio;
  auto pulse = pulse::PulseConnection::open(client_name);
  if (!pulse) return LinuxAudioServer::PipeWire;
  // A name that cannot be read counts as PulseAudio, although PipeWire answered too; "X on
  // PipeWire" selects PipeWire.
  auto name = (*pulse)->server_name();
  return name && name->find("PipeWire") != std::string::npos ? LinuxAudioServer::PipeWire
                                                             : LinuxAudioServer::PulseAudio;
}

std::unique_ptr<Host> new_linux_audio_host(std::string client_name) {
  if (detect_linux_audio_server(client_name) == LinuxAudioServer::PipeWire) {
    return pipewire::new_pipewire_host(std::move(client_name));
  }
  return pulse::new_pulse_host(std::move(client_name));
}

}  // namespace zv::audio
