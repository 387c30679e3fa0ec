/*
 * Gives tests a full set of command bodies that do no real work but leave a trace. The four
 * recording groups append to a CallLog held through a shared_ptr, then hand back an Outcome built
 * from the command's name, either as the return value or through the Completion. Completions run
 * inside the call, on the caller's thread, after the entry is in the log. A test keeps its own
 * pointer to the log and reads it afterwards. recording_bodies builds the whole set around one
 * log; with_other_groups fills only the gaps of a set that a test brings.
 */
#pragma once
// Command bodies for tests: every body records its command name, the values it
// was called with and the thread it ran on, then answers the JSON string
// "<name> reached". The engine group manages two states of its own types.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_bodies.h"
#include "records/json_writer.h"

namespace zv::app::testing {

// The two states carry different markers so that a mix-up shows in the recorded text: the right
// pointers read "engine 1 route 2", swapped ones "engine 2 route 1".
struct TestEngineState {
  int marker = 1;
};
struct TestRouteState {
  int marker = 2;
};

struct BodyCall {
  std::string command;
  std::vector<std::string> values;  // each bound value as text; "<none>" for an empty optional
  std::thread::id thread;
};

// Bodies may run on different threads, so the mutex guards every access to the vector. Entries
// stand in the order in which the lock was taken, which lets a test compare the order of calls
// across groups.
class CallLog {
 public:
  void add(std::string command, std::vector<std::string> values) {
    std::lock_guard lock(mutex_);
    // The thread id is read here, so add has to be called on the body's own thread for the entry
    // to name the right one.
    calls_.push_back(BodyCall{std::move(command), std::move(values), std::this_thread::get_id()});
  }
  // Returns a copy made under the lock; a reference would let the caller walk the vector while
  // another body appends to it.
  std::vector<BodyCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Searches from the newest entry back, so after the calls a, b, a, asking for "a" gives the
  // third one. A command that was never recorded gives nullopt.
  std::optional<BodyCall> last(const std::string& command) const {
    std::lock_guard lock(mutex_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
      if (it->command == command) return *it;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<BodyCall> calls_;
};

inline Outcome reached(const std::string& command) { return string_result(command + " reached"); }
inline std::string text(const std::optional<std::string>& value) { return value ? *value : "<none>"; }
inline std::string text(const json::Value& value) { return json::write_compact_json(value); }

class RecordingShell final : public ShellCommands {
 public:
  explicit RecordingShell(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Outcome get_autostart() override { return hit("get_autostart", {}); }
  Outcome set_autostart(bool enabled) override { return hit("set_autostart", {enabled ? "true" : "false"}); }
  Outcome open_update_page(const std::string& url) override { return hit("open_update_page", {url}); }
  Outcome relaunch_elevated(App&) override { return hit("relaunch_elevated", {}); }

 private:
  // Records before it answers, so whoever sees the answer can already find the entry in the log.
  Outcome hit(const std::string& command, std::vector<std::string> values) {
    log_->add(command, std::move(values));
    return reached(command);
  }
  std::shared_ptr<CallLog> log_;
};

class RecordingEngine final : public EngineCommands {
 public:
  explicit RecordingEngine(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  ManagedState make_engine_state() override { return managed_state(std::make_unique<TestEngineState>()); }
  ManagedState make_route_state() override { return managed_state(std::make_unique<TestRouteState>()); }
  // Has to name the type that make_engine_state creates, as route_state_type has to match
  // make_route_state; change them in pairs.
  std::type_index engine_state_type() const override { return typeid(TestEngineState); }
  std::type_index route_state_type() const override { return typeid(TestRouteState); }
  // The three route and exit hooks have no answer to give, so their place in the log is all a test
  // can check.
  void stop_engine_on_exit(App&) override { log_->add("stop_engine_on_exit", {}); }
  void restore_route_on_exit(App&) override { log_->add("restore_route_on_exit", {}); }
  void restore_route_at_start(App&) override { log_->add("restore_route_at_start", {}); }

  // Only the state pointers are recorded; the request's content leaves no trace in the log.
  Outcome start_audio_engine(App&, AudioEngineState* state, AudioRouteState* route,
                             const StartAudioEngineRequest&) override {
    return hit("start_audio_engine", {states(state, route)});
  }
  Outcome stop_audio_engine(App&, AudioEngineState* state, AudioRouteState* route) override {
    return hit("stop_audio_engine", {states(state, route)});
  }
  Outcome audio_engine_status(AudioEngineState* state) override {
    return hit("audio_engine_status", {states(state, nullptr)});
  }
  Outcome update_audio_engine(AudioEngineState* state, const AudioEngineSettings&) override {
    return hit("update_audio_engine", {states(state, nullptr)});
  }
  Outcome get_audio_spectrum(AudioEngineState* state) override {
    return hit("get_audio_spectrum", {states(state, nullptr)});
  }
  Outcome list_audio_devices() override { return hit("list_audio_devices", {}); }

 private:
  // The markers prove the pointers are the managed values of the right types.
  static std::string states(AudioEngineState* state, AudioRouteState* route) {
    // The engine pointer is read unconditionally and must not be null, while a null route just
    // leaves its part out: "engine 1". The casts hold only as long as the pointers come from the
    // states made by this group.
    std::string out = "engine " + std::to_string(reinterpret_cast<TestEngineState*>(state)->marker);
    if (route != nullptr) out += " route " + std::to_string(reinterpret_cast<TestRouteState*>(route)->marker);
    return out;
  }
  Outcome hit(const std::string& command, std::vector<std::string> values) {
    log_->add(command, std::move(values));
    return reached(command);
  }
  std::shared_ptr<CallLog> log_;
};

class RecordingApo final : public ApoCommands {
 public:
  explicit RecordingApo(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  Outcome set_apo_config(const ApoConfig&) override { return hit("set_apo_config", {}); }
  Outcome get_apo_spectrum() override { return hit("get_apo_spectrum", {}); }
  Outcome write_eq_config(const WriteEqConfigRequest&) override { return hit("write_eq_config", {}); }
  Outcome check_equalizer_apo() override { return hit("check_equalizer_apo", {}); }
  Outcome verify_apo_installation() override { return hit("verify_apo_installation", {}); }
  Outcome open_apo_device_selector(App&) override { return hit("open_apo_device_selector", {}); }
  // The completion is called before this method returns, so the caller must have everything it
  // uses ready before the call.
  void launch_device_selector(Completion done) override { done(hit("launch_device_selector", {})); }
  Outcome open_installer_location() override { return hit("open_installer_location", {}); }
  void download_apo_installer(App&, Completion done) override { done(hit("download_apo_installer", {})); }
  void zorvelin_apo_status(App&, std::optional<std::string> device, Completion done) override {
    done(hit("zorvelin_apo_status", {text(device)}));
  }
  void zorvelin_apo_details(App&, std::optional<std::string> device, Completion done) override {
    done(hit("zorvelin_apo_details", {text(device)}));
  }
  void install_zorvelin_apo(App&, std::optional<std::string> device, std::optional<std::string> mode,
                            Completion done) override {
    done(hit("install_zorvelin_apo", {text(device), text(mode)}));
  }
  void uninstall_zorvelin_apo(App&, std::optional<std::string> device, Completion done) override {
    done(hit("uninstall_zorvelin_apo", {text(device)}));
  }
  void restart_audio_service(App&, Completion done) override { done(hit("restart_audio_service", {})); }

 private:
  Outcome hit(const std::string& command, std::vector<std::string> values) {
    log_->add(command, std::move(values));
    return reached(command);
  }
  std::shared_ptr<CallLog> log_;
};

class RecordingOnline final : public OnlineCommands {
 public:
  explicit RecordingOnline(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void check_for_updates(Completion done) override { done(hit("check_for_updates", {})); }
  void download_update(App&, std::string url, Completion done) override { done(hit("download_update", {url})); }
  void get_announcements(Completion done) override { done(hit("get_announcements", {})); }
  void submit_feedback(std::string message, std::string contact, std::string category, Completion done) override {
    done(hit("submit_feedback", {message, contact, category}));
  }
  void email_send_code(std::string email, Completion done) override { done(hit("email_send_code", {email})); }
  void email_register(std::string email, std::string code, std::string password, Completion done) override {
    done(hit("email_register", {email, code, password}));
  }
  void email_login(std::string email, std::string password, Completion done) override {
    done(hit("email_login", {email, password}));
  }
  void auth_me(std::string token, Completion done) override { done(hit("auth_me", {token})); }
  void auth_logout(std::string token, Completion done) override { done(hit("auth_logout", {token})); }
  void cloud_list_presets(std::string token, Completion done) override { done(hit("cloud_list_presets", {token})); }
  void cloud_save_preset(std::string token, std::string name, json::Value payload, Completion done) override {
    // The payload is flattened to compact JSON text, so it can be compared as a plain string like
    // the other values.
    done(hit("cloud_save_preset", {token, name, text(payload)}));
  }
  void cloud_delete_preset(std::string token, std::string id, Completion done) override {
    done(hit("cloud_delete_preset", {token, id}));
  }

 private:
  Outcome hit(const std::string& command, std::vector<std::string> values) {
    log_->add(command, std::move(values));
    return reached(command);
  }
  std::shared_ptr<CallLog> log_;
};

// All four groups share ownership of the one log, so it lives as long as any of them and shows
// calls to different groups in one sequence.
inline CommandBodies recording_bodies(const std::shared_ptr<CallLog>& log) {
  return CommandBodies{std::make_shared<RecordingShell>(log), std::make_shared<RecordingEngine>(log),
                       std::make_shared<RecordingApo>(log), std::make_shared<RecordingOnline>(log)};
}

// `bodies` with every group it leaves empty filled by a recording one, for the
// tests of one group: the dispatcher takes only a whole set.
inline CommandBodies with_other_groups(CommandBodies bodies) {
  // The fillers write to a log of their own that the caller never gets: their commands are
  // answered but do not appear in the log of the group under test.
  CommandBodies others = recording_bodies(std::make_shared<CallLog>());
  // Only null groups are replaced; a group the caller supplied is kept as it is.
  if (!bodies.shell) bodies.shell = others.shell;
  if (!bodies.engine) bodies.engine = others.engine;
  if (!bodies.apo) bodies.apo = others.apo;
  if (!bodies.online) bodies.online = others.online;
  return bodies;
}

}  // namespace zv::app::testing
