/*
 * Plays a desktop shell by turning window, tray and builder calls into log entries and plain state
 * changes. The builder, the application and its windows append to one log owned by FakeShell, so a
 * test can compare the order of calls across them. Work for the loop goes through a mutex-guarded
 * inbox: hand_to_loop appends to it, pump runs it on the calling thread, and run_loop alternates
 * pumping with scripted steps until an exit code is set. Replies to page requests take the same
 * way, so they show up in replies_ only after a pump.
 */
#include "platform/fake/shell/fake_shell.h"

#include "platform/shell_builtins.h"

namespace zv::shell::fake {

// ---- FakeWindow -----------------------------------------------------------

FakeWindow::FakeWindow(FakeApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {
  visible_ = config_.visible;
  focused_ = config_.focus;
}

App& FakeWindow::app() { return app_; }

Status FakeWindow::minimize() {
  app_.record("minimize " + label());
  minimized_ = true;
  return {};
}

Status FakeWindow::unminimize() {
  app_.record("unminimize " + label());
  minimized_ = false;
  return {};
}

Status FakeWindow::show() {
  app_.record("show " + label());
  visible_ = true;
  return {};
}

Status FakeWindow::hide() {
  app_.record("hide " + label());
  visible_ = false;
  focused_ = false;
  return {};
}

Status FakeWindow::set_focus() {
  app_.record("focus " + label());
  focused_ = true;
  return {};
}

void FakeWindow::toggle_maximize() { app_.record("toggle_maximize " + label()); }

// Logs the request, then leaves the decision to raise_window_event, which logs the same text again
// when no listener prevents it. For a registered window "main", a close let through leaves "close
// main" twice, a prevented one once.
void FakeWindow::close() {
  app_.record("close " + label());
  app_.raise_window_event(label(), WindowEvent::Kind::close_requested);
}

void FakeWindow::start_dragging() { app_.record("start_dragging " + label()); }

// ---- FakeApp ----------------------------------------------------------------

FakeApp::FakeApp(ShellContext context, Registrations registrations, std::vector<std::string>& log)
    : CoreApp(std::move(context), std::move(registrations)), log_(log) {}

zv::Expected<std::filesystem::path, ShellError> FakeApp::resource_dir() const {
  if (!resource_folder) return zv::unexpected(ShellError{"no resource folder"});
  return *resource_folder;
}

void FakeApp::deliver_event(const std::string& event, const std::string& payload_json) {
  events_.push_back(EmittedEvent{event, payload_json});
}

zv::Expected<std::unique_ptr<Window>, ShellError> FakeApp::make_window(const WindowConfig& config) {
  // Logged before the injected failure is looked at, so a refused attempt shows in the log too.
  record("create_window " + config.label);
  if (fail_create_window) return zv::unexpected(ShellError{*fail_create_window});
  return std::make_unique<FakeWindow>(*this, config);
}

// The downcast relies on registered windows coming from make_window, which creates only FakeWindow
// objects; null stays null.
FakeWindow* FakeApp::fake_window(std::string_view label) { return static_cast<FakeWindow*>(window(label)); }

Status FakeApp::create_tray(TrayConfig config) {
  record("create_tray");
  if (fail_create_tray) return zv::unexpected(ShellError{*fail_create_tray});
  tray_ = std::move(config);
  return {};
}

zv::Expected<int, ShellError> FakeApp::run(RunEventHandler on_event) {
  record("run");
  return CoreApp::run([this, on_event = std::move(on_event)](App& app, const RunEvent& event) mutable {
    // Stored before the handler runs, so events raised from inside it are listed after the one
    // that caused them.
    run_events_.push_back(event.kind);
    if (on_event) on_event(app, event);
  });
}

zv::Expected<int, ShellError> FakeApp::run_loop() {
  for (;;) {
    pump();
    // Looked at right after the pump, so a quit caused by one step ends the loop before the next:
    // if the first of two steps leads to quit_loop(3), the second stays in script_ and 3 is
    // returned.
    if (loop_code_) return *loop_code_;
    if (script_.empty()) return zv::unexpected(ShellError{"the fake shell's script ended without an exit request"});
    Step step = std::move(script_.front());
    script_.pop_front();
    step(*this);
  }
}

// The answer may be given on another thread; replies_ has no lock and is touched only in the
// posted work, on the thread that pumps. The answer captures this application, which must outlive
// it.
Answer FakeApp::answer_to(std::uint64_t id) {
  return Answer([this, id](Reply reply) {
    post_to_loop([this, id, reply = std::move(reply)] { replies_.push_back(DeliveredReply{id, reply}); });
  });
}

std::uint64_t FakeApp::invoke(std::string name, json::Value arguments, bool bytes_payload) {
  const std::uint64_t id = next_request_id_++;
  route_request(Request{std::move(name), std::move(arguments), bytes_payload, Origin{this, "main", "main"},
                        answer_to(id), std::nullopt});
  return id;
}

std::uint64_t FakeApp::invoke_text(std::string name, std::string_view arguments_json) {
  // Shares the counter with invoke, so ids stay unique across both ways of calling.
  const std::uint64_t id = next_request_id_++;
  route_call(std::move(name), arguments_json, "main", answer_to(id));
  return id;
}

void FakeApp::answer_builtin_call(const std::string& window_label, const std::string& cmd, const json::Value& args,
                                  Answer answer) {
  answer_builtin(BuiltinHost<FakeWindow, std::string>{context(), window_label, &listeners_, window_label,
                                                      [this](std::string_view label) { return fake_window(label); }},
                 cmd, args, std::move(answer));
}

// The inbox has no closed state: work is accepted even after the loop has ended, and then waits
// for a pump.
CoreApp::Posted FakeApp::hand_to_loop(zv::MoveFunction<void()> work) {
  {
    std::lock_guard lock(inbox_mutex_);
    inbox_.push_back(std::move(work));
  }
  inbox_ready_.notify_all();
  return Posted::yes;
}

std::size_t FakeApp::pump() {
  std::deque<zv::MoveFunction<void()>> taken;
  {
    std::lock_guard lock(inbox_mutex_);
    // Swapped out so the work runs without the lock, as it may call hand_to_loop, which takes the
    // same non-recursive mutex. Additions wait for the next pump: with two items waiting, the
    // first of which adds a third, this returns 2 and leaves 1.
    taken.swap(inbox_);
  }
  const std::size_t count = taken.size();
  for (zv::MoveFunction<void()>& work : taken) work();
  return count;
}

bool FakeApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // Fixed once, so repeated wake-ups do not stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump();
    if (done()) return true;
    std::unique_lock lock(inbox_mutex_);
    if (!inbox_ready_.wait_until(lock, deadline, [this] { return !inbox_.empty(); })) {
      // pump locks this mutex itself. The last round picks up work that came in around the
      // deadline before the condition is asked a final time.
      lock.unlock();
      pump();
      return done();
    }
  }
}

std::vector<Reply> FakeApp::replies_for(std::uint64_t request_id) const {
  std::vector<Reply> found;
  for (const DeliveredReply& delivered : replies_) {
    if (delivered.request_id == request_id) found.push_back(delivered.reply);
  }
  return found;
}

bool FakeApp::raise_window_event(std::string_view label, WindowEvent::Kind kind) {
  FakeWindow* target = fake_window(label);
  // An unknown label counts as not prevented; no listener is called and nothing is logged.
  if (target == nullptr) return true;
  WindowEvent event(kind);
  deliver_window_event(*target, event);
  if (kind == WindowEvent::Kind::close_requested && !event.close_prevented()) {
    record("close " + std::string(label));
    target->closed();
  }
  return !event.close_prevented();
}

void FakeApp::choose_tray_item(std::string_view id) {
  if (tray_ && tray_->on_menu_event) tray_->on_menu_event(*this, id);
}

void FakeApp::tray_icon_event(const TrayIconEvent& event) {
  if (tray_ && tray_->on_icon_event) tray_->on_icon_event(*this, event);
}

void FakeApp::second_instance(std::vector<std::string> args, std::string working_directory) {
  deliver_second_instance(std::move(args), std::move(working_directory));
}

// ---- FakeBuilder and FakeShell ------------------------------------------------

// The real shells' builder, with each registration written to the log.
class FakeBuilder final : public CoreBuilder {
 public:
  explicit FakeBuilder(FakeShell& shell) : shell_(shell) {}

  void add_single_instance(SecondInstanceHandler on_second_instance) override {
    shell_.log_.push_back("single_instance");
    CoreBuilder::add_single_instance(std::move(on_second_instance));
  }

  bool manage_state(std::type_index type, std::shared_ptr<void> value) override {
    auto named = shell_.state_names_.find(type);
    shell_.log_.push_back("manage " + (named == shell_.state_names_.end() ? std::string("state") : named->second));
    return CoreBuilder::manage_state(type, std::move(value));
  }

  void add_window_event_listener(WindowEventHandler listener) override {
    shell_.log_.push_back("window_listener");
    CoreBuilder::add_window_event_listener(std::move(listener));
  }

  void set_setup(SetupHandler setup) override {
    shell_.log_.push_back("setup");
    CoreBuilder::set_setup(std::move(setup));
  }

  void set_command_handler(CommandHandler handler) override {
    shell_.log_.push_back("command_handler");
    CoreBuilder::set_command_handler(std::move(handler));
  }

  zv::Expected<BuiltApp, ShellError> build(ShellContext context) override {
    shell_.log_.push_back("build");
    if (shell_.fail_build) return zv::unexpected(ShellError{*shell_.fail_build});
    // Copied, because the context is moved into the application below. It is kept even when the
    // build hands over, but not when it fails.
    shell_.built_context_ = context;
    if (shell_.another_copy_running) {
      shell_.log_.push_back("hand_over");
      return BuiltApp{};
    }
    // Replaces the application of an earlier build and takes the builder's collected parts, so a
    // builder serves one such build.
    shell_.app_ = std::make_unique<FakeApp>(std::move(context), std::move(parts_), shell_.log_);
    for (FakeApp::Step& step : shell_.steps_) shell_.app_->add_step(std::move(step));
    shell_.steps_.clear();
    // A plain pointer: FakeShell keeps ownership, and the next successful build ends its validity.
    return BuiltApp{shell_.app_.get()};
  }

 private:
  FakeShell& shell_;
};

std::unique_ptr<Builder> FakeShell::create_builder() {
  log_.push_back("create_builder");
  return std::make_unique<FakeBuilder>(*this);
}

}  // namespace zv::shell::fake
