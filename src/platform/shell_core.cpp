/*
 * Carries the application from its builder to the end of the process and leaves the toolkit's part
 * to virtual hooks. The builder methods fill a BuilderParts, which the application takes over at
 * construction. run posts the ready step, enters the loop, and once it has ended settles the code,
 * sends the exit event and closes posting, in that order. Work for the loop goes through
 * post_to_loop under a mutex; the window list and the exiting flag have no lock, so they belong to
 * the loop's thread. Page calls pass from route_call to route_request, which chooses between the
 * built-ins and the command handler.
 */
#include "platform/shell_core.h"

#include <utility>

#include "base/system_paths.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace zv::shell {

void CoreBuilder::add_single_instance(SecondInstanceHandler on_second_instance) {
  parts_.on_second_instance = std::move(on_second_instance);
}

bool CoreBuilder::manage_state(std::type_index type, std::shared_ptr<void> value) {
  // emplace leaves an existing entry alone: a second value of the same type is dropped, the first
  // stays, and the result is false.
  return parts_.states.emplace(type, std::move(value)).second;
}

void CoreBuilder::add_window_event_listener(WindowEventHandler listener) {
  parts_.window_listeners.push_back(std::move(listener));
}

void CoreBuilder::set_setup(SetupHandler setup) { parts_.setup = std::move(setup); }

void CoreBuilder::set_command_handler(CommandHandler handler) { parts_.command_handler = std::move(handler); }

zv::Expected<json::Value, std::string> read_call_arguments(std::string_view text) { return json::parse_json(text); }

std::string window_exists_text(std::string_view label) { return "a window labelled " + std::string(label) + " exists"; }

CoreApp::CoreApp(ShellContext context, BuilderParts parts) : context_(std::move(context)), parts_(std::move(parts)) {}

void* CoreApp::find_state(std::type_index type) const {
  auto it = parts_.states.find(type);
  return it == parts_.states.end() ? nullptr : it->second.get();
}

zv::Expected<std::filesystem::path, ShellError> CoreApp::resource_dir() const {
  auto exe = current_exe_path();
  if (!exe) return zv::unexpected(ShellError{"the program's own path is unavailable"});
  return exe->parent_path();
}

Status CoreApp::emit(std::string_view event, std::string payload_json) {
  if (!is_valid_event_name(event)) return zv::unexpected(ShellError{"invalid event name " + std::string(event)});
  // The name is copied because the view may be gone by the time the loop runs the work.
  post_to_loop([this, name = std::string(event), payload = std::move(payload_json)] { deliver_event(name, payload); });
  return {};
}

void CoreApp::request_exit(int code) {
  const Posted posted = post_to_loop([this, code] {
    // Only the first request gets past begin_exit, so request_exit(3) followed by request_exit(0)
    // ends with 3.
    if (begin_exit(code)) quit_loop(code);
  });
  if (posted == Posted::refused) exit_unreachable(code);
}

zv::Expected<Window*, ShellError> CoreApp::create_window(const WindowConfig& config) {
  if (window(config.label)) return zv::unexpected(ShellError{window_exists_text(config.label)});
  auto made = make_window(config);
  if (!made) return zv::unexpected(made.error());
  windows_.push_back(std::move(*made));
  // Growing the vector moves the unique_ptrs and not the windows, so pointers handed out earlier
  // stay valid.
  return windows_.back().get();
}

Window* CoreApp::window(std::string_view label) {
  for (const auto& made : windows_) {
    if (made->label() == label) return made.get();
  }
  return nullptr;
}

CoreApp::Posted CoreApp::post_to_loop(zv::MoveFunction<void()> work) {
  // Held while handing over, so that once stop_posting returns nothing is in
  // flight towards an application whose windows and loop are about to go.
  std::lock_guard lock(post_mutex_);
  if (stopped_) return Posted::loop_ended;
  // The mutex is still held here and is not recursive, so hand_to_loop must not run the work at
  // once if that work may post again.
  return hand_to_loop(std::move(work));
}

void CoreApp::stop_posting() {
  std::lock_guard lock(post_mutex_);
  stopped_ = true;
}

zv::Expected<int, ShellError> CoreApp::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  std::optional<ShellError> setup_error;
  // Queued before the loop starts, so the ready step runs as the loop's own work. The lambda
  // writes to this stack frame, which run_loop keeps in place while it blocks.
  post_to_loop([this, &setup_error] {
    setup_error = ready_step();
    if (setup_error) quit_loop(0);
  });
  auto loop = run_loop();
  if (setup_error) return zv::unexpected(*setup_error);
  if (!loop) return zv::unexpected(loop.error());
  const int code = settle_exit_code(*loop);
  exit_settled(code);
  deliver_exit_event(code);
  stop_posting();
  run_ended();
  return code;
}

void CoreApp::route_call(std::string name, std::string_view args_json, const std::string& window_label, Answer answer) {
  auto read = read_call_arguments(args_json);
  Request request{std::move(name), read ? std::move(*read) : json::Value(), false,
                  Origin{this, window_label, window_label}, std::move(answer)};
  // Arguments that do not parse do not stop the call: the request goes on with a default value and
  // the reader's message.
  if (!read) request.arguments_error = std::move(read.error());
  route_request(std::move(request));
}

void CoreApp::route_request(Request request) {
  if (request.name.starts_with("plugin:")) {
    answer_builtin_call(request.origin.window_label, request.name, request.arguments, std::move(request.answer));
    return;
  }
  // A handler that declines leaves the request as it was, its name included.
  if (!parts_.command_handler || !parts_.command_handler(request)) {
    request.answer.reject(json::json_string(command_not_found_text(request.name)));
  }
}

std::optional<ShellError> CoreApp::ready_step() {
  for (const WindowConfig& config : context_.windows) {
    if (!config.create_at_start) continue;
    // The first failure ends the step, so neither the setup nor the ready event follows it;
    // windows already made stay registered.
    if (auto made = create_window(config); !made) return made.error();
  }
  if (parts_.setup) {
    if (auto done = parts_.setup(*this); !done) return done.error();
  }
  if (on_event_) on_event_(*this, RunEvent{RunEvent::Kind::ready, 0});
  return std::nullopt;
}

bool CoreApp::begin_exit(int code) {
  if (exiting_) return false;
  // Set before the calls below, so that a handler asking to exit again gets false instead of
  // starting a second way out.
  exiting_ = true;
  exit_code_ = code;
  exit_begun();
  if (on_event_) on_event_(*this, RunEvent{RunEvent::Kind::exit_requested, code});
  return true;
}

int CoreApp::settle_exit_code(int loop_code) {
  if (!exiting_) exit_code_ = loop_code;
  return exit_code_;
}

void CoreApp::deliver_exit_event(int code) {
  int expected = 0;
  // One caller moves 0 to 1 and delivers; for the others the exchange puts the state it found, 1
  // or 2, into expected.
  if (!exit_event_.compare_exchange_strong(expected, 1)) {
    // The session's end must not be answered while another thread still sets the
    // playback device back: the system may end the process at the answer.
    if (expected == 1 && exit_event_thread_.load() != std::this_thread::get_id()) {
      std::unique_lock lock(exit_event_mutex_);
      exit_event_done_.wait(lock, [this] { return exit_event_.load() == 2; });
    }
    return;
  }
  // Stored before the handler runs: if the handler leads back here on this thread, the call
  // returns instead of waiting for itself.
  exit_event_thread_.store(std::this_thread::get_id());
  if (on_event_) on_event_(*this, RunEvent{RunEvent::Kind::exit, code});
  {
    // Changing the state under the mutex keeps a waiter from missing the notification between its
    // test and its sleep.
    std::lock_guard lock(exit_event_mutex_);
    exit_event_.store(2);
  }
  exit_event_done_.notify_all();
}

void CoreApp::deliver_window_event(Window& window, WindowEvent& event) {
  for (WindowEventHandler& listener : parts_.window_listeners) listener(window, event);
}

void CoreApp::deliver_second_instance(std::vector<std::string> args, std::string working_directory) {
  if (parts_.on_second_instance && *parts_.on_second_instance) {
    (*parts_.on_second_instance)(*this, std::move(args), std::move(working_directory));
  }
}

}  // namespace zv::shell
