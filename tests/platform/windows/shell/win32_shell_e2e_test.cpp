// The Win32 shell's own ways out and its tray icon, with the system calls a test
// cannot make fail (a full message queue, a taskbar that refuses an icon, the
// end of the process) replaced, and everything else real: the host window, its
// loop and the messages the system sends it.

#include "platform/windows/shell/win32_shell.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv::win32 {
namespace {

using namespace std::chrono_literals;
using Kind = shell::RunEvent::Kind;

// One application per test: the host window's class is named after the identifier.
shell::ShellContext context_for(const std::string& identifier) {
  shell::ShellContext context;
  context.identifier = identifier;
  context.product_name = "test";
  return context;
}

std::wstring host_class_of(const std::string& identifier) {
  return L"ZorvelinHost." + std::wstring(identifier.begin(), identifier.end());
}

// What the application did, as the test thread sees it.
class Seen {
 public:
  void add(std::string entry) {
    std::lock_guard guard(lock_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard guard(lock_);
    return entries_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
  }
  bool has(const std::string& entry) const {
    auto all = entries();
    return std::find(all.begin(), all.end(), entry) != all.end();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> entries_;
};

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::ready:
      return "ready";
    case Kind::exit_requested:
      return "exit_requested";
    case Kind::exit:
      return "exit";
    default:
      return "other";
  }
}

// Waits for a state the loop reaches by itself (a timer, a message).
template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Win32ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A quit message left by an earlier test would end this test's loop at once.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    loop_thread_ = GetCurrentThreadId();
  }

  // Builds the application; its loop runs on this thread in run_loop.
  shell::App* build(const std::string& identifier, Win32Primitives primitives, shell::SetupHandler setup = {}) {
    Win32ShellOptions options;
    options.primitives = std::move(primitives);
    shell_ = make_win32_shell(std::move(options));
    auto builder = shell_->create_builder();
    if (setup) builder->set_setup(std::move(setup));
    auto built = builder->build(context_for(identifier));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().text);
    return built ? built->app : nullptr;
  }

  // Runs the loop until it ends, `driver` on a thread of its own meanwhile. The
  // driver answers whether the shell now ends the loop by itself; when it does
  // not, or not in time, the test ends it with 99.
  std::optional<int> run_loop(shell::App& app, std::function<bool()> driver) {
    std::atomic<bool> loop_ended{false};
    std::thread other([&] {
      const bool ends_by_itself = wait_until([&] { return seen_.has("ready"); }) && driver();
      if (!ends_by_itself || !wait_until([&] { return loop_ended.load(); }, 30s)) {
        PostThreadMessageW(loop_thread_, WM_QUIT, 99, 0);
      }
    });
    auto ran = app.run([this](shell::App&, const shell::RunEvent& event) {
      // Where the exit steps ran: inside a message another thread sent and still
      // waits on, after that message was answered, or outside any sent message.
      if (event.kind == Kind::exit) {
        const DWORD sent = InSendMessageEx(nullptr);
        exit_ran_ = (sent & ISMEX_REPLIED) != 0 ? "after the answer"
                    : (sent & ISMEX_SEND) != 0  ? "before the answer"
                                                : "outside a sent message";
      }
      seen_.add(kind_name(event.kind));
    });
    loop_ended = true;
    other.join();
    if (!ran) return std::nullopt;
    return *ran;
  }

  std::unique_ptr<shell::Shell> shell_;
  Seen seen_;
  // Set on the loop's thread by the exit event, read after the loop has ended.
  std::string exit_ran_;
  DWORD loop_thread_ = 0;
};

TEST_F(Win32ShellTest, AnExitRequestTheLoopCannotTakeCleansUpAndEndsAtOnce) {
  std::atomic<bool> refuse{false};
  std::atomic<int> ended{-1};
  Win32Primitives primitives;
  primitives.post_message = [&](void* window, unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    if (refuse) return false;
    return PostMessageW(static_cast<HWND>(window), message, wparam, lparam) != FALSE;
  };
  primitives.end_process = [&](int code) { ended = code; };
  shell::App* app = build("com.zorvelin.test.refused-post", std::move(primitives));
  ASSERT_NE(app, nullptr);

  std::vector<std::string> at_return;
  int ended_at_return = -1;
  auto code = run_loop(*app, [&] {
    refuse = true;
    app->request_exit(0);
    at_return = seen_.entries();
    ended_at_return = ended;
    return false;
  });
  // The exit event (where the playback device is put back) ran before the end.
  EXPECT_EQ(at_return, (std::vector<std::string>{"ready", "exit"}));
  EXPECT_EQ(ended_at_return, 0);
  // The loop's own end later delivers no second exit event.
  EXPECT_EQ(code, 99);
  EXPECT_EQ(seen_.entries(), (std::vector<std::string>{"ready", "exit"}));

  // Once the loop has ended, a refused request is no unreachable loop: the exit
  // is already under way.
  ended = -1;
  app->request_exit(0);
  EXPECT_EQ(ended.load(), -1);
  EXPECT_EQ(seen_.entries(), (std::vector<std::string>{"ready", "exit"}));
}

// The system sends the end of the session and may end the process as soon as
// the message is answered: the exit steps are done by then, and the loop ends.
TEST_F(Win32ShellTest, TheEndOfTheSessionRunsTheExitStepsBeforeItIsAnswered) {
  struct Case {
    const char* name;
    BOOL ending;
    LPARAM reason;
    std::vector<std::string> at_answer;
    // Where the exit steps ran; a cancelled end runs them only at the test's quit.
    std::string exit_ran;
  };
  const std::vector<std::string> exited{"ready", "exit_requested", "exit"};
  const std::vector<Case> cases{
      {"log-off", TRUE, ENDSESSION_LOGOFF, exited, "before the answer"},
      {"shut-down", TRUE, 0, exited, "before the answer"},
      {"restart-manager", TRUE, ENDSESSION_CLOSEAPP, exited, "before the answer"},
      {"cancelled", FALSE, 0, {"ready"}, "outside a sent message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    seen_.clear();
    exit_ran_.clear();
    const std::string identifier = std::string("com.zorvelin.test.session-") + c.name;
    shell::App* app = build(identifier, {});
    ASSERT_NE(app, nullptr);
    std::vector<std::string> at_answer;
    LRESULT query = FALSE;
    auto code = run_loop(*app, [&] {
      HWND host = FindWindowW(host_class_of(identifier).c_str(), nullptr);
      query = SendMessageW(host, WM_QUERYENDSESSION, 0, c.reason);
      SendMessageW(host, WM_ENDSESSION, c.ending, c.reason);
      at_answer = seen_.entries();
      return c.ending == TRUE;
    });
    EXPECT_EQ(query, TRUE);
    // What the test thread saw once SendMessageW returned can include what the loop
    // did after the answer; where the exit steps ran cannot.
    EXPECT_EQ(exit_ran_, c.exit_ran);
    EXPECT_EQ(at_answer, c.at_answer);
    // An ending session ends the loop with 0 by itself, and no second exit event
    // follows; a cancelled one leaves the program running until the test's quit.
    EXPECT_EQ(code, c.ending ? 0 : 99);
    const std::vector<std::string> at_end = c.ending ? exited : std::vector<std::string>{"ready", "exit"};
    EXPECT_EQ(seen_.entries(), at_end);
  }
}

TEST_F(Win32ShellTest, ARefusedTrayIconIsTriedAgainAndReaddedWithoutAGhost) {
  Seen notified;
  std::atomic<int> adds_to_refuse{2};
  Win32Primitives primitives;
  primitives.notify_icon = [&](unsigned long action, void*) {
    if (action == NIM_DELETE) {
      notified.add("delete");
      return true;
    }
    if (action == NIM_ADD && adds_to_refuse > 0) {
      --adds_to_refuse;
      notified.add("add refused");
      return false;
    }
    notified.add(action == NIM_ADD ? "add" : "other");
    return true;
  };
  const std::string identifier = "com.zorvelin.test.tray";
  shell::App* app = build(identifier, std::move(primitives), [](shell::App& built) {
    shell::TrayConfig tray;
    tray.tooltip = "test";
    return built.create_tray(std::move(tray));
  });
  ASSERT_NE(app, nullptr);

  bool added_later = false;
  std::vector<std::string> after_restart;
  run_loop(*app, [&] {
    added_later = wait_until([&] { return notified.has("add"); });
    // The taskbar starts again (Explorer restarted).
    HWND host = FindWindowW(host_class_of(identifier).c_str(), nullptr);
    SendMessageW(host, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    after_restart = notified.entries();
    app->request_exit(0);
    return true;
  });
  EXPECT_TRUE(added_later);
  EXPECT_EQ(after_restart, (std::vector<std::string>{"delete", "add refused", "delete", "add refused", "delete", "add",
                                                     "delete", "add"}));
  // The icon goes with the program.
  EXPECT_EQ(notified.entries().back(), "delete");
  EXPECT_EQ(seen_.entries(), (std::vector<std::string>{"ready", "exit_requested", "exit"}));
}

}  // namespace
}  // namespace zv::win32
