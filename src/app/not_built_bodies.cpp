/*
 * Supplies command groups whose commands do no work and answer with an error naming the command.
 * `with_not_built` puts them in place of null groups, so that the set passes the dispatcher's
 * check for completeness. The dispatcher still binds arguments before it calls a body, so a
 * request with a bad argument gets the binding error and not this message.
 */
#include "app/not_built_bodies.h"

#include <memory>
#include <string>
#include <utility>

namespace zv::app {

// For `auth_me` the message reads `命令 auth_me 尚未构建。`. Each caller passes its own command name as a
// literal, which has to be kept in step with the name in the dispatcher's table.
Outcome not_built(std::string_view command) {
  return message_error("命令 " + std::string(command) + " 尚未构建。");
}

namespace {

// The parameters are unnamed because no argument is looked at; in particular, `set_autostart`
// changes nothing.
class NotBuiltShell final : public ShellCommands {
 public:
  Outcome get_autostart() override { return not_built("get_autostart"); }
  Outcome set_autostart(bool) override { return not_built("set_autostart"); }
  Outcome open_update_page(const std::string&) override { return not_built("open_update_page"); }
  Outcome relaunch_elevated(App&) override { return not_built("relaunch_elevated"); }
};

// Two separate types although both are empty: the registry key is the `type_index`, and one shared
// type would give both states the same key.
struct PlaceholderEngineState {};
struct PlaceholderRouteState {};

class NotBuiltEngine final : public EngineCommands {
 public:
  // The type made here must be the one `engine_state_type` reports, and likewise for the route,
  // because the dispatcher looks the state up by that key.
  ManagedState make_engine_state() override { return managed_state(std::make_unique<PlaceholderEngineState>()); }
  ManagedState make_route_state() override { return managed_state(std::make_unique<PlaceholderRouteState>()); }
  std::type_index engine_state_type() const override { return typeid(PlaceholderEngineState); }
  std::type_index route_state_type() const override { return typeid(PlaceholderRouteState); }
  // Starting the engine through this group only returns an error and switches no device, so there
  // is nothing to put back.
  void restore_route_on_exit(App&) override {}

  // The dispatcher passes the pointers as `AudioEngineState*` and `AudioRouteState*`, yet the
  // values registered by this group are the empty placeholders. They must not be dereferenced
  // here.
  Outcome start_audio_engine(App&, AudioEngineState*, AudioRouteState*, const StartAudioEngineRequest&) override {
    return not_built("start_audio_engine");
  }
  Outcome stop_audio_engine(App&, AudioEngineState*, AudioRouteState*) override {
    return not_built("stop_audio_engine");
  }
  Outcome audio_engine_status(AudioEngineState*) override { return not_built("audio_engine_status"); }
  Outcome update_audio_engine(AudioEngineState*, const AudioEngineSettings&) override {
    return not_built("update_audio_engine");
  }
  Outcome get_audio_spectrum(AudioEngineState*) override { return not_built("get_audio_spectrum"); }
  Outcome list_audio_devices() override { return not_built("list_audio_devices"); }
};

// Both forms occur here: synchronous methods return the error, asynchronous ones pass it to `done`
// before they return. An asynchronous method that did not call `done` would leave its request
// without this answer, as a normal return counts as work still under way.
class NotBuiltApo final : public ApoCommands {
 public:
  Outcome set_apo_config(const ApoConfig&) override { return not_built("set_apo_config"); }
  Outcome get_apo_spectrum() override { return not_built("get_apo_spectrum"); }
  Outcome write_eq_config(const WriteEqConfigRequest&) override { return not_built("write_eq_config"); }
  Outcome check_equalizer_apo() override { return not_built("check_equalizer_apo"); }
  Outcome verify_apo_installation() override { return not_built("verify_apo_installation"); }
  Outcome open_apo_device_selector(App&) override { return not_built("open_apo_device_selector"); }
  void launch_device_selector(Completion done) override { done(not_built("launch_device_selector")); }
  Outcome open_installer_location() override { return not_built("open_installer_location"); }
  void download_apo_installer(App&, Completion done) override { done(not_built("download_apo_installer")); }
  void zorvelin_apo_status(App&, std::optional<std::string>, Completion done) override {
    done(not_built("zorvelin_apo_status"));
  }
  void zorvelin_apo_details(App&, std::optional<std::string>, Completion done) override {
    done(not_built("zorvelin_apo_details"));
  }
  void install_zorvelin_apo(App&, std::optional<std::string>, std::optional<std::string>, Completion done) override {
    done(not_built("install_zorvelin_apo"));
  }
  void uninstall_zorvelin_apo(App&, std::optional<std::string>, Completion done) override {
    done(not_built("uninstall_zorvelin_apo"));
  }
  void restart_audio_service(App&, Completion done) override { done(not_built("restart_audio_service")); }
};

// All of these are asynchronous and call `done` exactly once, on the thread that runs the body.
// Arguments taken by value, such as tokens and passwords, are dropped unread.
class NotBuiltOnline final : public OnlineCommands {
 public:
  void check_for_updates(Completion done) override { done(not_built("check_for_updates")); }
  void download_update(App&, std::string, Completion done) override { done(not_built("download_update")); }
  void get_announcements(Completion done) override { done(not_built("get_announcements")); }
  void submit_feedback(std::string, std::string, std::string, Completion done) override {
    done(not_built("submit_feedback"));
  }
  void email_send_code(std::string, Completion done) override { done(not_built("email_send_code")); }
  void email_register(std::string, std::string, std::string, Completion done) override {
    done(not_built("email_register"));
  }
  void email_login(std::string, std::string, Completion done) override { done(not_built("email_login")); }
  void auth_me(std::string, Completion done) override { done(not_built("auth_me")); }
  void auth_logout(std::string, Completion done) override { done(not_built("auth_logout")); }
  void cloud_list_presets(std::string, Completion done) override { done(not_built("cloud_list_presets")); }
  void cloud_save_preset(std::string, std::string, json::Value, Completion done) override {
    done(not_built("cloud_save_preset"));
  }
  void cloud_delete_preset(std::string, std::string, Completion done) override {
    done(not_built("cloud_delete_preset"));
  }
};

}  // namespace

// Only null pointers are replaced: with `shell` and `engine` set, those two come back unchanged
// and `apo` and `online` are filled in. Call it before constructing the Dispatcher, which throws
// on a null group.
CommandBodies with_not_built(CommandBodies bodies) {
  if (!bodies.shell) bodies.shell = std::make_shared<NotBuiltShell>();
  if (!bodies.engine) bodies.engine = std::make_shared<NotBuiltEngine>();
  if (!bodies.apo) bodies.apo = std::make_shared<NotBuiltApo>();
  if (!bodies.online) bodies.online = std::make_shared<NotBuiltOnline>();
  return bodies;
}

}  // namespace zv::app
