#pragma once
// The engine commands as the command layer calls them: each body answers the
// page with the record's JSON or a message string.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "app/command_bodies.h"
#include "audio_engine/engine_stream_parts.h"
#include "platform/audio.h"
#include "platform/process.h"

namespace zv {

class EngineAppBodies final : public app::EngineCommands {
 public:
  // `diagnostics` takes the "[zorvelin] ..." lines (standard error in the program).
  // `saved_device_file`, when given, keeps the saved playback device on disk too
  // (saved_device_file_path in the program).
  EngineAppBodies(std::shared_ptr<audio::Host> host, std::shared_ptr<EngineStreamParts> parts, Processes& processes,
                  std::uint64_t process_id, std::ostream& diagnostics,
                  std::optional<std::filesystem::path> saved_device_file = std::nullopt);

  app::ManagedState make_engine_state() override;
  app::ManagedState make_route_state() override;
  std::type_index engine_state_type() const override;
  std::type_index route_state_type() const override;
  void stop_engine_on_exit(app::App& app) override;
  void restore_route_on_exit(app::App& app) override;
  void restore_route_at_start(app::App& app) override;

  app::Outcome start_audio_engine(app::App& app, AudioEngineState* state, AudioRouteState* route,
                                  const StartAudioEngineRequest& request) override;
  app::Outcome stop_audio_engine(app::App& app, AudioEngineState* state, AudioRouteState* route) override;
  app::Outcome audio_engine_status(AudioEngineState* state) override;
  app::Outcome update_audio_engine(AudioEngineState* state, const AudioEngineSettings& settings) override;
  app::Outcome get_audio_spectrum(AudioEngineState* state) override;
  app::Outcome list_audio_devices() override;

 private:
  std::shared_ptr<audio::Host> host_;
  std::shared_ptr<EngineStreamParts> parts_;
  Processes& processes_;
  std::uint64_t process_id_;
  std::ostream& diagnostics_;
  std::optional<std::filesystem::path> saved_device_file_;
};

}  // namespace zv
