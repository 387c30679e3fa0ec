#pragma once
// The half of the desktop shell that is the same in every shell: what a builder
// collects and the builder methods that store it, and in the application its
// managed states, the check on event names, the windows by label, the run from
// ready to the exit event, the lock that posting to the loop goes through, the
// bookkeeping of the way out and the routing of a page call. A shell derives its
// builder from CoreBuilder and its application from CoreApp, and supplies only
// what its toolkit does: its loop (handing work to it, running and quitting it),
// event delivery, the built-ins' host, its native windows, its tray and its guard.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "base/expected.h"
#include "base/move_function.h"
#include "platform/shell.h"
#include "platform/shell_context.h"
#include "records/json_value.h"

namespace zv::shell {

// What a builder collects for the application it builds.
struct BuilderParts {
  std::vector<WindowEventHandler> window_listeners;
  SetupHandler setup;
  CommandHandler command_handler;
  // Present once the guard is asked for, even with an empty handler.
  std::optional<SecondInstanceHandler> on_second_instance;
  std::map<std::type_index, std::shared_ptr<void>> states;
};

class CoreBuilder : public Builder {
 public:
  void add_single_instance(SecondInstanceHandler on_second_instance) override;
  bool manage_state(std::type_index type, std::shared_ptr<void> value) override;
  void add_window_event_listener(WindowEventHandler listener) override;
  void set_setup(SetupHandler setup) override;
  void set_command_handler(CommandHandler handler) override;

 protected:
  bool wants_single_instance() const { return parts_.on_second_instance.has_value(); }

  BuilderParts parts_;
};

// The page's arguments, read as strictly as any other JSON text: the value, or
// the reader's message, which the command's argument error carries.
zv::Expected<json::Value, std::string> read_call_arguments(std::string_view text);

// Why a second window of a label is not made: every shell's answer.
std::string window_exists_text(std::string_view label);

class CoreApp : public App {
 public:
  CoreApp(ShellContext context, BuilderParts parts);

  void* find_state(std::type_index type) const final;
  const ShellContext& context() const final { return context_; }
  // The folder of the program's own file.
  zv::Expected<std::filesystem::path, ShellError> resource_dir() const override;
  // Refuses a name is_valid_event_name refuses; hands the rest to deliver_event on the loop.
  Status emit(std::string_view event, std::string payload_json) final;
  // The first request on the loop sends exit_requested and quits the loop with its code.
  void request_exit(int code) override;

  // Event-loop thread. One window per label: a label taken is refused with
  // window_exists_text before the shell makes anything; a window stays
  // registered until the process ends, closed or not.
  zv::Expected<Window*, ShellError> create_window(const WindowConfig& config) final;
  Window* window(std::string_view label) final;

  // Posts the ready step (the windows made at start, the setup step, the ready
  // event), runs the loop, settles the code (a request's code wins over the
  // loop's), delivers the exit event, stops posting, and returns the code. A
  // failed ready step ends the loop, and run returns its error without an exit
  // event; so does a loop that fails.
  zv::Expected<int, ShellError> run(RunEventHandler on_event) override;

  enum class Posted { yes, loop_ended, refused };
  // Any thread: runs `work` on the event-loop thread, unless the loop has ended
  // or the toolkit refuses the message.
  Posted post_to_loop(zv::MoveFunction<void()> work);

  // Event-loop thread. One page call, its arguments as the page's JSON text, from
  // a page of the window `window_label`.
  void route_call(std::string name, std::string_view args_json, const std::string& window_label, Answer answer);
  // Event-loop thread. A "plugin:" name goes to the shell's built-ins; any other
  // to the command handler, and a name it declines is answered "not found".
  void route_request(Request request);
  // Event-loop thread: a window's event, through the listeners in the order added.
  void deliver_window_event(Window& window, WindowEvent& event);

 protected:
  // Under the post lock, while posting is open: hands `work` to the toolkit's loop.
  virtual Posted hand_to_loop(zv::MoveFunction<void()> work) = 0;
  // The toolkit's loop on the calling thread, until quit_loop: its code, or why
  // it could not go on.
  virtual zv::Expected<int, ShellError> run_loop() = 0;
  // Event-loop thread: ends the loop, whose run then returns `code`.
  virtual void quit_loop(int code) = 0;
  // The shell's own window for `config`, whose label no window has yet.
  virtual zv::Expected<std::unique_ptr<Window>, ShellError> make_window(const WindowConfig& config) = 0;
  // Event-loop thread: an event emitted by the program, for the pages.
  virtual void deliver_event(const std::string& event, const std::string& payload_json) = 0;
  // Event-loop thread: a built-in "plugin:" call of a page of the window.
  virtual void answer_builtin_call(const std::string& window_label, const std::string& cmd, const json::Value& args,
                                   Answer answer) = 0;
  // An exit request that could not reach the loop: without a way out the process
  // would never end. Nothing by default.
  virtual void exit_unreachable(int /*code*/) {}
  // Event-loop thread, once, as the first way out begins: a second start from now
  // on must not be handed to this copy. Nothing by default.
  virtual void exit_begun() {}
  // Once the loop has ended and the code is settled, before the exit event.
  // Nothing by default.
  virtual void exit_settled(int /*code*/) {}
  // Last in run, after the exit event, with posting stopped. Nothing by default.
  virtual void run_ended() {}

  // Every window made, in the order made.
  const std::vector<std::unique_ptr<Window>>& windows() const { return windows_; }
  // From now on post_to_loop refuses: once this returns, nothing more is on its
  // way to the loop.
  void stop_posting();

  // Event-loop thread. The first way out (a request, the session's or the
  // display's end) sends exit_requested and returns true; later ones false.
  bool begin_exit(int code);
  // The exit event, once per process, from whichever thread gets there first; a
  // later call returns once it has been delivered (at once on the delivering thread).
  void deliver_exit_event(int code);
  bool exit_event_delivered() const { return exit_event_.load() == 2; }
  bool exiting() const { return exiting_; }
  int exit_code() const { return exit_code_; }

  void deliver_second_instance(std::vector<std::string> args, std::string working_directory);

  // Held while work is handed to the loop; a shell takes it too to change what
  // its hand_to_loop reads.
  std::mutex post_mutex_;

 private:
  // The ready step, on the loop: the windows made at start, the setup step, then
  // the ready event. The error of the step that failed, or none.
  std::optional<ShellError> ready_step();
  // After the loop returned `loop_code`: the code run returns (a request's code wins).
  int settle_exit_code(int loop_code);

  ShellContext context_;
  BuilderParts parts_;
  RunEventHandler on_event_;
  std::vector<std::unique_ptr<Window>> windows_;
  bool stopped_ = false;  // under post_mutex_
  bool exiting_ = false;
  int exit_code_ = 0;
  // 0: the exit event is still to come; 1: being delivered; 2: delivered.
  std::atomic<int> exit_event_{0};
  std::atomic<std::thread::id> exit_event_thread_{};
  std::mutex exit_event_mutex_;
  std::condition_variable exit_event_done_;
};

}  // namespace zv::shell
