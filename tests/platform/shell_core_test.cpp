// The half every desktop shell shares, run on a shell of primitives only: what
// the core does with them, in which order, and the answers it gives in every
// shell's name.

#include "platform/shell_core.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/fake/shell/fake_shell.h"
#if defined(_WIN32)
#include "platform/windows/shell/internal.h"
#endif

namespace zv::shell {
namespace {

// A shell that only supplies the primitives, writing each use of one down.
// Its loop runs the posted work in order on the test's thread.
class PrimitivesOnly final : public CoreApp {
 public:
  PrimitivesOnly(ShellContext context, BuilderParts parts) : CoreApp(std::move(context), std::move(parts)) {}

  std::vector<std::string> trace;
  // What the loop returns when its work runs out without a quit; none: it fails.
  std::optional<int> loop_ends_with;
  // What the toolkit's quit makes its loop return, whatever code it was given.
  std::optional<int> quit_returns;
  std::optional<std::string> fail_make_window;
  // What post_to_loop answered when asked from the last step of run.
  std::optional<Posted> posted_at_end;

  zv::Expected<std::filesystem::path, ShellError> resource_dir() const override { return std::filesystem::path(); }
  Status create_tray(TrayConfig) override { return {}; }
  bool tray_shown() const override { return false; }

 protected:
  Posted hand_to_loop(zv::MoveFunction<void()> work) override {
    trace.emplace_back("hand");
    queue_.push_back(std::move(work));
    return Posted::yes;
  }
  zv::Expected<int, ShellError> run_loop() override {
    trace.emplace_back("loop");
    while (!quit_ && !queue_.empty()) {
      zv::MoveFunction<void()> work = std::move(queue_.front());
      queue_.pop_front();
      work();
    }
    if (quit_) return *quit_;
    if (loop_ends_with) return *loop_ends_with;
    return zv::unexpected(ShellError{"the loop broke"});
  }
  void quit_loop(int code) override {
    trace.push_back("quit " + std::to_string(code));
    quit_ = quit_returns.value_or(code);
  }
  zv::Expected<std::unique_ptr<Window>, ShellError> make_window(const WindowConfig& config) override;
  void deliver_event(const std::string&, const std::string&) override {}
  void answer_builtin_call(const std::string&, const std::string&, const json::Value&, Answer) override {}
  void exit_settled(int code) override { trace.push_back("settled " + std::to_string(code)); }
  void run_ended() override {
    trace.emplace_back("run ended");
    posted_at_end = post_to_loop([] {});
  }

 private:
  std::deque<zv::MoveFunction<void()>> queue_;
  std::optional<int> quit_;
};

class PlainWindow final : public Window {
 public:
  PlainWindow(App& app, std::string label) : app_(app), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  App& app() override { return app_; }
  Status minimize() override { return {}; }
  Status unminimize() override { return {}; }
  Status show() override { return {}; }
  Status hide() override { return {}; }
  Status set_focus() override { return {}; }

 private:
  App& app_;
  std::string label_;
};

zv::Expected<std::unique_ptr<Window>, ShellError> PrimitivesOnly::make_window(const WindowConfig& config) {
  trace.push_back("make " + config.label);
  if (fail_make_window) return zv::unexpected(ShellError{*fail_make_window});
  return std::make_unique<PlainWindow>(*this, config.label);
}

WindowConfig labelled(std::string label) {
  WindowConfig config;
  config.label = std::move(label);
  return config;
}

std::string kind_name(RunEvent::Kind kind) {
  switch (kind) {
    case RunEvent::Kind::ready:
      return "ready";
    case RunEvent::Kind::exit_requested:
      return "exit_requested";
    case RunEvent::Kind::exit:
      return "exit";
    default:
      return "other";
  }
}

// ---- The windows by label ---------------------------------------------------------

// A window of a label taken is refused before any shell makes one, in the words
// every shell gives.
TEST(ShellCoreWindows, ALabelTakenIsRefusedInEveryShellsWords) {
  struct Case {
    const char* label;
    const char* refusal;
  };
  const Case cases[] = {
      {"main", "a window labelled main exists"},
      {"主窗口", "a window labelled 主窗口 exists"},
      {"", "a window labelled  exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(window_exists_text(c.label), c.refusal);

    PrimitivesOnly app({}, {});
    auto first = app.create_window(labelled(c.label));
    ASSERT_TRUE(first);
    auto second = app.create_window(labelled(c.label));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, c.refusal);
    EXPECT_EQ(app.trace, std::vector<std::string>{"make " + std::string(c.label)}) << "the second was never made";
    EXPECT_EQ(app.window(c.label), *first);

    fake::FakeShell shell;
    ASSERT_TRUE(shell.create_builder()->build({}));
    ASSERT_TRUE(shell.app()->create_window(labelled(c.label)));
    auto fake_second = shell.app()->create_window(labelled(c.label));
    ASSERT_FALSE(fake_second);
    EXPECT_EQ(fake_second.error().text, c.refusal);
  }
}

// No shell answers in the core's place: the windows by label, the run and the
// post lock of the fake and the Win32 shell are the core's own (the Qt shell's
// test checks the same of it).
template <class ShellApp>
constexpr bool runs_on_the_core() {
  return std::is_same_v<decltype(&ShellApp::create_window), decltype(&CoreApp::create_window)> &&
         std::is_same_v<decltype(&ShellApp::window), decltype(&CoreApp::window)> &&
         std::is_same_v<decltype(&ShellApp::post_to_loop), decltype(&CoreApp::post_to_loop)>;
}
static_assert(runs_on_the_core<fake::FakeApp>());
#if defined(_WIN32)
static_assert(runs_on_the_core<win32::Win32App>());
static_assert(std::is_same_v<decltype(&win32::Win32App::run), decltype(&CoreApp::run)>);
#endif

TEST(ShellCoreWindows, AWindowThatCouldNotBeMadeLeavesItsLabelFree) {
  PrimitivesOnly app({}, {});
  app.fail_make_window = "no web view";
  auto failed = app.create_window(labelled("main"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "no web view");
  EXPECT_EQ(app.window("main"), nullptr);
  app.fail_make_window.reset();
  ASSERT_TRUE(app.create_window(labelled("main")));
  ASSERT_TRUE(app.create_window(labelled("later")));
  EXPECT_EQ(app.window("later")->label(), "later");
  EXPECT_EQ(app.window("none"), nullptr);
}

// ---- The run ----------------------------------------------------------------------

struct RunCase {
  const char* name;
  // On the loop, at the ready event: 0 or more exit requests.
  std::vector<int> requests;
  std::optional<int> loop_ends_with;
  std::optional<int> quit_returns;
  bool setup_fails;
  // The primitives' uses and the run events ("event ..."), in one order.
  std::vector<std::string> trace;
  // The code run returns, or its error.
  std::optional<int> code;
  const char* error;
};

// The windows made at start come first, then the setup step and ready; the code
// is settled before the exit event, the exit event comes once, and posting is
// closed before the shell's last step.
TEST(ShellCoreRun, FromReadyToTheExitEventInOrder) {
  auto started = [](std::vector<std::string> rest) {
    std::vector<std::string> all{"hand", "loop", "make main", "setup"};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const RunCase cases[] = {
      {"a request",
       {3},
       std::nullopt,
       std::nullopt,
       false,
       started({"event ready", "hand", "event exit_requested 3", "quit 3", "settled 3", "event exit 3", "run ended"}),
       3,
       nullptr},
      {"two requests: the first counts",
       {3, 5},
       std::nullopt,
       std::nullopt,
       false,
       started({"event ready", "hand", "hand", "event exit_requested 3", "quit 3", "settled 3", "event exit 3",
                "run ended"}),
       3,
       nullptr},
      // The toolkit's own code (a session's end quits with one of its own) gives way to the request's.
      {"a request, the loop ending with another code",
       {3},
       std::nullopt,
       9,
       false,
       started({"event ready", "hand", "event exit_requested 3", "quit 3", "settled 3", "event exit 3", "run ended"}),
       3,
       nullptr},
      {"the loop ending by itself",
       {},
       7,
       std::nullopt,
       false,
       started({"event ready", "settled 7", "event exit 7", "run ended"}),
       7,
       nullptr},
      {"a failed setup", {3}, 7, std::nullopt, true, started({"quit 0"}), std::nullopt, "no tray"},
      {"a loop that fails",
       {},
       std::nullopt,
       std::nullopt,
       false,
       started({"event ready"}),
       std::nullopt,
       "the loop broke"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    BuilderParts parts;
    PrimitivesOnly* running = nullptr;
    parts.setup = [&running, fails = c.setup_fails](App&) -> Status {
      running->trace.emplace_back("setup");
      if (fails) return zv::unexpected(ShellError{"no tray"});
      return {};
    };
    ShellContext context;
    WindowConfig later = labelled("later");
    later.create_at_start = false;
    context.windows = {labelled("main"), later};
    PrimitivesOnly app(std::move(context), std::move(parts));
    running = &app;
    app.loop_ends_with = c.loop_ends_with;
    app.quit_returns = c.quit_returns;
    auto ran = app.run([&](App& seen, const RunEvent& event) {
      std::string entry = "event " + kind_name(event.kind);
      if (event.kind != RunEvent::Kind::ready) entry += " " + std::to_string(event.exit_code);
      app.trace.push_back(entry);
      if (event.kind == RunEvent::Kind::ready) {
        for (int code : c.requests) seen.request_exit(code);
      }
    });
    EXPECT_EQ(app.trace, c.trace);
    EXPECT_EQ(app.window("later"), nullptr);
    if (c.code) {
      ASSERT_TRUE(ran) << ran.error().text;
      EXPECT_EQ(*ran, *c.code);
      // Nothing more reaches a loop that has ended.
      EXPECT_EQ(app.posted_at_end, CoreApp::Posted::loop_ended);
      EXPECT_EQ(app.post_to_loop([] {}), CoreApp::Posted::loop_ended);
    } else {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().text, c.error);
      EXPECT_FALSE(app.posted_at_end.has_value());
    }
  }
}

}  // namespace
}  // namespace zv::shell
