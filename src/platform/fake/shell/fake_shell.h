#pragma once
// A deterministic desktop shell for tests. Nothing is shown: the event loop
// runs on the test's own thread, driven by a script of steps, and every call
// the program makes on the builder, the application, its windows and its tray
// is written to a log. Answers and events produced on other threads wait in an
// inbox until the loop (or the test) pumps them, as a real shell delivers
// them on its own thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/move_function.h"
#include "platform/shell.h"
#include "platform/shell_core.h"
#include "platform/shell_listeners.h"

namespace zv::shell::fake {

class FakeApp;

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeApp& app, WindowConfig config);
  const std::string& label() const override { return config_.label; }
  App& app() override;
  Status minimize() override;
  Status unminimize() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  // The page's built-in window actions. A close asks the window listeners
  // first, as a user's click on the close button does.
  void toggle_maximize();
  void close();
  void start_dragging();
  // A close let through: the window is no longer seen.
  void closed() {
    visible_ = false;
    focused_ = false;
  }

  const WindowConfig& config() const { return config_; }
  bool visible() const { return visible_; }
  bool minimized() const { return minimized_; }
  bool focused() const { return focused_; }

 private:
  FakeApp& app_;
  WindowConfig config_;
  bool visible_ = true;
  bool minimized_ = false;
  bool focused_ = true;
};

// A reply as the page got it.
struct DeliveredReply {
  std::uint64_t request_id = 0;
  Reply reply;
};

struct EmittedEvent {
  std::string name;
  std::string payload_json;
};

// What a built application was made of: what the real shells' builders collect.
using Registrations = BuilderParts;

// The application on the shells' common core: its states, event names, way out
// and the routing of page calls are the real shells' own.
class FakeApp final : public CoreApp {
 public:
  using Step = std::function<void(FakeApp&)>;

  FakeApp(ShellContext context, Registrations registrations, std::vector<std::string>& log);

  // App.
  zv::Expected<std::filesystem::path, ShellError> resource_dir() const override;
  Status create_tray(TrayConfig config) override;
  bool tray_shown() const override { return tray_.has_value() && notification_area; }
  // The shells' own run, each event written down for run_events. Its loop pumps
  // the inbox (the ready step first), then runs each scripted step and pumps
  // again, until an exit request: exit_requested, exit, its code. A script that
  // ends without an exit request is an error.
  zv::Expected<int, ShellError> run(RunEventHandler on_event) override;

  // --- Driving, from the loop's thread (the test thread) ---
  void add_step(Step step) { script_.push_back(std::move(step)); }
  // A page call from the window "main": a "plugin:" name is a built-in, answered
  // as every shell answers it; the shell answers "Command <name> not found" when
  // the handler declines any other. Returns the request's id.
  std::uint64_t invoke(std::string name, json::Value arguments, bool bytes_payload = false);
  // The same with the arguments as the page's JSON text, read as the real shell
  // reads it: a text the reader refuses arrives with its message.
  std::uint64_t invoke_text(std::string name, std::string_view arguments_json);
  // Delivers what other threads handed over; returns how many.
  std::size_t pump();
  // Pumps until `done` holds; false when it still does not after `limit`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Window events through the listeners; false when a close was prevented. A
  // close let through hides the window, which stays registered as in every shell.
  bool raise_window_event(std::string_view label, WindowEvent::Kind kind);
  void choose_tray_item(std::string_view id);
  void tray_icon_event(const TrayIconEvent& event);
  void second_instance(std::vector<std::string> args, std::string working_directory);

  // --- Observing ---
  const std::vector<DeliveredReply>& replies() const { return replies_; }
  std::vector<Reply> replies_for(std::uint64_t request_id) const;
  const std::vector<EmittedEvent>& events() const { return events_; }
  const std::optional<TrayConfig>& tray() const { return tray_; }
  // The window of the label, closed or not, or null.
  FakeWindow* fake_window(std::string_view label);
  // The page's listeners, each recording the label of the window that listened.
  const EventListeners<std::string>& listeners() const { return listeners_; }
  std::vector<RunEvent::Kind> run_events() const { return run_events_; }

  // --- Failure injection ---
  std::optional<std::string> fail_create_window;
  std::optional<std::string> fail_create_tray;
  std::optional<std::filesystem::path> resource_folder;
  // False: the desktop has no notification area, so a tray icon is never shown.
  bool notification_area = true;
  // What the program last gave as its reason to hold a shut-down, none when it held none.
  std::optional<std::string> shutdown_reason;
  void set_shutdown_reason(std::optional<std::string> reason) override { shutdown_reason = std::move(reason); }

  void record(std::string entry) { log_.push_back(std::move(entry)); }

 protected:
  // Any thread: the work waits in the inbox until the loop (or the test) pumps it.
  Posted hand_to_loop(zv::MoveFunction<void()> work) override;
  zv::Expected<int, ShellError> run_loop() override;
  void quit_loop(int code) override { loop_code_ = code; }
  zv::Expected<std::unique_ptr<Window>, ShellError> make_window(const WindowConfig& config) override;
  void deliver_event(const std::string& event, const std::string& payload_json) override;
  void answer_builtin_call(const std::string& window_label, const std::string& cmd, const json::Value& args,
                           Answer answer) override;

 private:
  // The answer of the request `id`, which reaches the page when pumped.
  Answer answer_to(std::uint64_t id);

  std::vector<std::string>& log_;
  std::deque<Step> script_;
  std::optional<TrayConfig> tray_;
  std::vector<DeliveredReply> replies_;
  std::vector<EmittedEvent> events_;
  std::vector<RunEvent::Kind> run_events_;
  EventListeners<std::string> listeners_;
  // Set when the loop quits: the code it ends with.
  std::optional<int> loop_code_;
  std::uint64_t next_request_id_ = 1;

  std::mutex inbox_mutex_;
  std::condition_variable inbox_ready_;
  std::deque<zv::MoveFunction<void()>> inbox_;
};

// The shell: makes builders and keeps the one application they build.
class FakeShell final : public Shell {
 public:
  std::unique_ptr<Builder> create_builder() override;

  // Calls on the builder and the application, in order: "single_instance",
  // "manage <type name>", "window_listener", "setup", "command_handler",
  // "build", then the application's own ("create_window main", "show main", ...).
  const std::vector<std::string>& log() const { return log_; }
  // The application of the last successful build, or null.
  FakeApp* app() { return app_.get(); }
  // The context handed to the last build.
  const std::optional<ShellContext>& built_context() const { return built_context_; }

  // Steps the application's loop runs after Ready; set before build.
  void add_step(FakeApp::Step step) { steps_.push_back(std::move(step)); }
  // Type names for the log; unnamed types are logged as "state".
  template <class T>
  void name_state(std::string name) {
    state_names_[std::type_index(typeid(T))] = std::move(name);
  }

  std::optional<std::string> fail_build;
  // Another copy owns the guard: the build hands over instead of building.
  bool another_copy_running = false;

 private:
  friend class FakeBuilder;
  std::vector<std::string> log_;
  std::unique_ptr<FakeApp> app_;
  std::optional<ShellContext> built_context_;
  std::vector<FakeApp::Step> steps_;
  std::map<std::type_index, std::string> state_names_;
};

}  // namespace zv::shell::fake
