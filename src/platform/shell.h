#pragma once
// The desktop web-view application shell: windows with a web view that shows
// the embedded page, the page's command bridge and events to the page, a
// notification-area icon with a menu, a single-instance guard, the
// managed-state registry and the event loop.
//
// Life of an application: Shell::create_builder, then register everything on
// the Builder, then Builder::build gives the App (or hands this copy's command
// line to a copy that already runs), then App::run takes over the calling
// thread, the event-loop thread, until an exit request.
//
// Threads: handlers given to the shell are called on the event-loop thread,
// one at a time. Operations marked "any thread" may be called from worker
// threads; what they deliver (answers, events) reaches the page on the
// event-loop thread, in the order the calls were made.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "base/move_function.h"
#include "platform/shell_context.h"
#include "records/json_value.h"

namespace zv::shell {

class App;
class Window;

// A failure of the shell or of a step the program gave it, with its display text.
struct ShellError {
  std::string text;
};

using Status = zv::Expected<void, ShellError>;

// ---- Command requests -------------------------------------------------------

// One answer to the page, as compact JSON text: a result settles the page's
// call with the value, an error rejects it with the value.
struct Reply {
  enum class Kind { result, error };
  Kind kind = Kind::result;
  std::string json;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// Where an answer goes. The shell's sink may be called on any thread and must
// not throw; it hands the reply to the event-loop thread.
using ReplySink = zv::MoveFunction<void(Reply)>;

// What an answer that was never given says, so the page's call still settles.
inline constexpr std::string_view kUnansweredReplyJson = "\"the command ended without an answer\"";

// The one-shot answer channel of a request. Only the first answer is sent;
// an Answer destroyed or overwritten while still pending sends the
// unanswered error, so every request settles exactly once.
class Answer {
 public:
  Answer() = default;
  explicit Answer(ReplySink sink) : sink_(std::move(sink)) {}
  Answer(Answer&& other) noexcept : sink_(std::exchange(other.sink_, ReplySink{})) {}
  Answer& operator=(Answer&& other) noexcept {
    if (this != &other) {
      abandon();
      sink_ = std::exchange(other.sink_, ReplySink{});
    }
    return *this;
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { abandon(); }

  bool pending() const { return static_cast<bool>(sink_); }

  // json_text: one compact JSON value ("null", "true", "\"text\"", an object).
  void resolve(std::string json_text) { send(Reply{Reply::Kind::result, std::move(json_text)}); }
  void reject(std::string json_text) { send(Reply{Reply::Kind::error, std::move(json_text)}); }

 private:
  void send(Reply reply) {
    if (!sink_) return;
    ReplySink sink = std::exchange(sink_, ReplySink{});
    sink(std::move(reply));
  }
  // Runs from the destructor and the move assignment, which must not throw: a sink
  // or an allocation that fails here leaves that one call unsettled rather than
  // ending the program.
  void abandon() noexcept {
    if (!sink_) return;
    try {
      send(Reply{Reply::Kind::error, std::string(kUnansweredReplyJson)});
    } catch (...) {
      sink_ = ReplySink{};
    }
  }

  ReplySink sink_;
};

// The web view and window a request came from.
struct Origin {
  App* app = nullptr;        // the application handle; never null for a delivered request
  std::string window_label;  // "main"
  std::string webview_label;
};

// One call of the page, as the shell delivers it to the command handler.
// Move-only: whoever holds it owns its answer.
struct Request {
  std::string name;            // exactly as the page sent it
  json::Value arguments;       // normally an object keyed by argument name
  bool bytes_payload = false;  // the call carried raw bytes instead of JSON; arguments is null
  Origin origin;
  Answer answer;
  // The arguments' text did not read as JSON: the reader's message; arguments is null.
  std::optional<std::string> arguments_error;
};

// Returns whether the name is one of the program's commands. On true the
// handler has taken the request over (moved it out) and answers it, now or
// later. On false the request is left as it was and the shell answers it with
// "Command <name> not found".
using CommandHandler = zv::MoveFunction<bool(Request&)>;

// What a shell answers, as the error's message, for a name no handler took.
inline std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// What `emit` accepts as an event name: letters, digits, "-", "/", ":", "_".
inline bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// ---- Windows ----------------------------------------------------------------

class WindowEvent {
 public:
  enum class Kind { close_requested, destroyed, focused, unfocused, moved, resized, scale_changed, other };

  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // Only for close_requested: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

// A window of the application, owned by the shell; found again by its label.
// Requests are messages to the event loop and take effect after the current
// handler returns, in the order made. Event-loop thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // The application that owns the window.
  virtual App& app() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
};

using WindowEventHandler = zv::MoveFunction<void(Window&, WindowEvent&)>;

// ---- Tray -------------------------------------------------------------------

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::string accelerator;  // empty: none
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { pressed, released };
  Kind kind = Kind::click;
  Button button = Button::left;               // clicks only
  ButtonState state = ButtonState::released;  // clicks only
};

using TrayMenuHandler = zv::MoveFunction<void(App&, std::string_view item_id)>;
using TrayIconHandler = zv::MoveFunction<void(App&, const TrayIconEvent&)>;

struct TrayConfig {
  std::string tooltip;
  std::vector<MenuItem> menu;  // in menu order
  // The menu opens on a release of the right button; true also opens it on the left.
  bool menu_on_left_click = true;
  std::optional<Image> icon;  // none: the icon has no image
  TrayMenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
};

// ---- Run events and the application ----------------------------------------

struct RunEvent {
  enum class Kind { ready, exit_requested, exit, window_event, tray_event, menu_event, main_events_cleared, other };
  Kind kind = Kind::other;
  int exit_code = 0;  // exit_requested and exit
};

using RunEventHandler = zv::MoveFunction<void(App&, const RunEvent&)>;
using SetupHandler = zv::MoveFunction<Status(App&)>;
// The second copy's arguments (program name first) and its working folder.
using SecondInstanceHandler =
    zv::MoveFunction<void(App&, std::vector<std::string> args, std::string working_directory)>;

// The application handle. Owned by the shell and never destroyed before the
// process ends, so the managed states it holds outlive every thread.
class App {
 public:
  virtual ~App() = default;

  // The managed state of type T, or null when none is managed. Any thread.
  template <class T>
  T* state() const {
    return static_cast<T*>(find_state(std::type_index(typeid(T))));
  }
  virtual void* find_state(std::type_index type) const = 0;

  virtual const ShellContext& context() const = 0;
  // The folder of the outside programs delivered with the program.
  virtual zv::Expected<std::filesystem::path, ShellError> resource_dir() const = 0;

  // Any thread. Delivers the event to every web view; payload_json is one JSON
  // value. Fails only for a name that is_valid_event_name refuses.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // Any thread. Ends the event loop: exit_requested, then exit, then run returns `code`.
  virtual void request_exit(int code) = 0;

  // Event-loop thread only. Builds and shows a window from `config`; its web
  // view loads config.url from the embedded page.
  virtual zv::Expected<Window*, ShellError> create_window(const WindowConfig& config) = 0;
  virtual Window* window(std::string_view label) = 0;
  // Event-loop thread only. The shell owns the icon and its menu until the process ends.
  virtual Status create_tray(TrayConfig config) = 0;
  // Event-loop thread only. Whether the tray icon exists and a notification area
  // shows it now: without one, an icon is made but the user never sees it.
  virtual bool tray_shown() const = 0;

  // Event-loop thread only. Lets a copy started next own the single-instance
  // guard while this copy still runs (the elevated restart), and takes the guard
  // back when that start failed. Without a guard both succeed and do nothing.
  virtual Status release_single_instance() { return {}; }

  // Event-loop thread only. While a reason is set the program has work that must end
  // before the session does: a log-off or shut-down names the program with it while
  // the exit steps run. None: nothing for the session to wait for.
  virtual void set_shutdown_reason(std::optional<std::string> reason) { static_cast<void>(reason); }
  virtual Status reclaim_single_instance() { return {}; }

  // Takes over the calling thread. Delivers ready first (the setup step runs
  // before `on_event` sees it), then the other events, exit last, and returns
  // the requested exit code. When the setup step fails, the loop stops at once
  // without an exit event and its error is returned.
  virtual zv::Expected<int, ShellError> run(RunEventHandler on_event) = 0;
};

// Build outcome: the application, or none when another copy already owns the
// single-instance guard and has been given this copy's command line.
struct BuiltApp {
  App* app = nullptr;
  bool handed_over() const { return app == nullptr; }
};

class Builder {
 public:
  virtual ~Builder() = default;

  // The single-instance guard, keyed by the context's identifier; active from
  // build on. The first copy's handler gets each later copy's command line.
  virtual void add_single_instance(SecondInstanceHandler on_second_instance) = 0;

  // One value per type, owned by the shell until the process ends. False when
  // the type is already managed (the new value is dropped).
  template <class T>
  bool manage(std::unique_ptr<T> value) {
    return manage_state(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
  }
  virtual bool manage_state(std::type_index type, std::shared_ptr<void> value) = 0;

  // Called for the events of every window; listeners run in the order added.
  virtual void add_window_event_listener(WindowEventHandler listener) = 0;
  // Called once, on the first ready event.
  virtual void set_setup(SetupHandler setup) = 0;
  // Called for every request of the page that is not a built-in "plugin:" command.
  virtual void set_command_handler(CommandHandler handler) = 0;

  // Windows whose configuration asks for it are made when the loop is ready.
  virtual zv::Expected<BuiltApp, ShellError> build(ShellContext context) = 0;
};

// The shell itself: one per process.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual std::unique_ptr<Builder> create_builder() = 0;
};

}  // namespace zv::shell
