#pragma once
// The command bodies, grouped by the subsystem that owns them. Each group is a
// small interface; the dispatcher binds the arguments and calls it. A
// synchronous body returns its outcome; an asynchronous one finishes through
// its Completion, from any thread, and may hand blocking work to the run time
// first.

#include <memory>
#include <optional>
#include <string>
#include <typeindex>

#include "app/managed_state.h"
#include "app/outcome.h"
#include "platform/shell.h"
#include "records/json_value.h"

namespace zv {
class AudioEngineState;
class AudioRouteState;
struct StartAudioEngineRequest;
struct AudioEngineSettings;
struct ApoConfig;
struct WriteEqConfigRequest;
}  // namespace zv

namespace zv::app {

using shell::App;

// Autostart, the update page and the elevated restart.
class ShellCommands {
 public:
  virtual ~ShellCommands() = default;
  virtual Outcome get_autostart() = 0;
  virtual Outcome set_autostart(bool enabled) = 0;
  virtual Outcome open_update_page(const std::string& url) = 0;
  virtual Outcome relaunch_elevated(App& app) = 0;
};

// The audio engine, with the two managed states its commands bind.
class EngineCommands {
 public:
  virtual ~EngineCommands() = default;
  // Made once each by run, in this order, before the first request.
  virtual ManagedState make_engine_state() = 0;
  virtual ManagedState make_route_state() = 0;
  // The registry keys of those states; the pointers handed to the bodies
  // point at the values made above.
  virtual std::type_index engine_state_type() const = 0;
  virtual std::type_index route_state_type() const = 0;
  // On the exit event, first: stop the running engine and wait a bounded time
  // until its streams are released. Reports its own failures.
  virtual void stop_engine_on_exit(App& app) = 0;
  // On the exit event, next: put back the playback device saved before the
  // switch to the virtual cable. Reports its own failures.
  virtual void restore_route_on_exit(App& app) = 0;
  // At the start of the setup step, before the window: give back the playback
  // device that an earlier run left the cable in place of (a crash). Reports its
  // own failures.
  virtual void restore_route_at_start(App& app) = 0;

  virtual Outcome start_audio_engine(App& app, AudioEngineState* state, AudioRouteState* route,
                                     const StartAudioEngineRequest& request) = 0;
  virtual Outcome stop_audio_engine(App& app, AudioEngineState* state, AudioRouteState* route) = 0;
  virtual Outcome audio_engine_status(AudioEngineState* state) = 0;
  virtual Outcome update_audio_engine(AudioEngineState* state, const AudioEngineSettings& settings) = 0;
  virtual Outcome get_audio_spectrum(AudioEngineState* state) = 0;
  virtual Outcome list_audio_devices() = 0;
};

// Equalizer APO and the maker's APO.
class ApoCommands {
 public:
  virtual ~ApoCommands() = default;
  virtual Outcome set_apo_config(const ApoConfig& settings) = 0;
  virtual Outcome get_apo_spectrum() = 0;
  virtual Outcome write_eq_config(const WriteEqConfigRequest& payload) = 0;
  virtual Outcome check_equalizer_apo() = 0;
  virtual Outcome verify_apo_installation() = 0;
  virtual Outcome open_apo_device_selector(App& app) = 0;
  virtual void launch_device_selector(Completion done) = 0;
  virtual Outcome open_installer_location() = 0;
  virtual void download_apo_installer(App& app, Completion done) = 0;
  virtual void zorvelin_apo_status(App& app, std::optional<std::string> device, Completion done) = 0;
  virtual void zorvelin_apo_details(App& app, std::optional<std::string> device, Completion done) = 0;
  virtual void install_zorvelin_apo(App& app, std::optional<std::string> device, std::optional<std::string> mode,
                                    Completion done) = 0;
  virtual void uninstall_zorvelin_apo(App& app, std::optional<std::string> device, Completion done) = 0;
  virtual void restart_audio_service(App& app, Completion done) = 0;
};

// The maker's web service and the updater.
class OnlineCommands {
 public:
  virtual ~OnlineCommands() = default;
  virtual void check_for_updates(Completion done) = 0;
  virtual void download_update(App& app, std::string url, Completion done) = 0;
  virtual void get_announcements(Completion done) = 0;
  virtual void submit_feedback(std::string message, std::string contact, std::string category, Completion done) = 0;
  virtual void email_send_code(std::string email, Completion done) = 0;
  virtual void email_register(std::string email, std::string code, std::string password, Completion done) = 0;
  virtual void email_login(std::string email, std::string password, Completion done) = 0;
  virtual void auth_me(std::string token, Completion done) = 0;
  virtual void auth_logout(std::string token, Completion done) = 0;
  virtual void cloud_list_presets(std::string token, Completion done) = 0;
  virtual void cloud_save_preset(std::string token, std::string name, json::Value payload, Completion done) = 0;
  virtual void cloud_delete_preset(std::string token, std::string id, Completion done) = 0;
};

// Every body the dispatcher calls; it takes only a whole set (see dispatcher.h).
struct CommandBodies {
  std::shared_ptr<ShellCommands> shell;
  std::shared_ptr<EngineCommands> engine;
  std::shared_ptr<ApoCommands> apo;
  std::shared_ptr<OnlineCommands> online;
};

}  // namespace zv::app
