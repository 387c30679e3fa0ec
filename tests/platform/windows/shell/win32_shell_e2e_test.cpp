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

#include "zorvelin_main/tile_icon.h"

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
    auto ran = app.run([this](shell::App& running, const shell::RunEvent& event) {
      // Where the exit steps ran: inside a message another thread sent and still
      // waits on, after that message was answered, or outside any sent message.
      if (event.kind == Kind::exit) {
        const DWORD sent = InSendMessageEx(nullptr);
        exit_ran_ = (sent & ISMEX_REPLIED) != 0 ? "after the answer"
                    : (sent & ISMEX_SEND) != 0  ? "before the answer"
                                                : "outside a sent message";
      }
      seen_.add(kind_name(event.kind));
      if (also_on_event_) also_on_event_(running, event);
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
  // What the program's own run-event handler does besides.
  std::function<void(shell::App&, const shell::RunEvent&)> also_on_event_;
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

// Both top-level windows hear the end of the session, one after the other: the exit
// steps run at the first, once. The reason the system shows is the program's from the
// switch of the device until its exit steps give it back, on the main window (whose
// title and icon the system shows beside it), made on the window's own thread.
TEST_F(Win32ShellTest, BothWindowsHearTheEndOfTheSessionAndTheReasonStaysUntilTheExitStepsEnd) {
  const std::string identifier = "com.zorvelin.test.session-both";
  const std::wstring title = L"session-both";
  Seen reasons;
  Win32Primitives primitives;
  primitives.shutdown_block_reason = [&](void* window, const wchar_t* reason) {
    const bool main = window == FindWindowW(L"ZorvelinWindow", title.c_str());
    reasons.add(std::string(reason ? "held" : "released") + (main ? " on main" : " elsewhere") +
                (GetCurrentThreadId() == loop_thread_ ? "" : " from another thread"));
  };
  shell::App* app = build(identifier, std::move(primitives), [](shell::App& built) -> shell::Status {
    shell::WindowConfig main;
    main.label = "main";
    main.title = "session-both";
    main.width = 320;
    main.height = 200;
    auto made = built.create_window(main);
    if (!made) return zv::unexpected(made.error());
    return {};
  });
  ASSERT_NE(app, nullptr);
  // The device is given back among the exit steps.
  also_on_event_ = [](shell::App& running, const shell::RunEvent& event) {
    if (event.kind == Kind::exit) running.set_shutdown_reason(std::nullopt);
  };
  std::vector<std::string> at_first, at_second, reasons_at_first;
  auto code = run_loop(*app, [&] {
    // The engine switched the device (its command runs on the loop; here the call
    // comes from another thread and is carried there).
    app->set_shutdown_reason("giving the device back");
    if (!wait_until([&] { return reasons.has("held on main"); })) return false;
    HWND host = FindWindowW(host_class_of(identifier).c_str(), nullptr);
    HWND main = FindWindowW(L"ZorvelinWindow", title.c_str());
    for (HWND window : {host, main}) SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    SendMessageW(host, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    at_first = seen_.entries();
    reasons_at_first = reasons.entries();
    // Answered too: a loop that ended at the first would leave it for the system to give up on.
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &result)) {
      at_second = seen_.entries();
    }
    return true;
  });
  const std::vector<std::string> exited{"ready", "exit_requested", "exit"};
  EXPECT_EQ(at_first, exited);
  EXPECT_EQ(at_second, exited);
  EXPECT_EQ(reasons_at_first, (std::vector<std::string>{"held on main", "released on main"}));
  EXPECT_EQ(reasons.entries(), reasons_at_first);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen_.entries(), exited);
}

// The colour bitmap of an icon, top row first, in the tile's RGBA order; empty when
// it cannot be read.
std::vector<std::uint8_t> icon_rgba(HICON icon, int& size) {
  ICONINFO info{};
  size = 0;
  if (!icon || !GetIconInfo(icon, &info)) return {};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  size = bitmap.bmWidth;
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = bitmap.bmWidth;
  header.bmiHeader.biHeight = -bitmap.bmHeight;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(std::size_t(bitmap.bmWidth) * bitmap.bmHeight * 4);
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &header, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  return pixels;
}

// The icon is the executable's own, drawn for the DPI in use rather than the
// configuration's one image; the notification area is asked for its current
// behaviour, where a right click asks for the menu once, with WM_CONTEXTMENU.
TEST_F(Win32ShellTest, TheTrayIconIsDrawnForTheDpiInUseAndItsMenuOpensOnce) {
  Seen notified;
  std::atomic<int> icon_size{0};
  std::vector<std::uint8_t> icon_pixels;
  std::mutex icon_lock;
  Win32Primitives primitives;
  primitives.notify_icon = [&](unsigned long action, void* raw) {
    auto* data = static_cast<NOTIFYICONDATAW*>(raw);
    if (action == NIM_ADD) {
      int size = 0;
      auto pixels = icon_rgba(data->hIcon, size);
      std::lock_guard guard(icon_lock);
      icon_pixels = std::move(pixels);
      icon_size = size;
    }
    if (action == NIM_SETVERSION) notified.add("version " + std::to_string(data->uVersion));
    return true;
  };
  Seen clicks;
  const std::string identifier = "com.zorvelin.test.tray-dpi";
  shell::App* app = build(identifier, std::move(primitives), [&clicks](shell::App& built) {
    shell::TrayConfig tray;
    tray.tooltip = "test";
    tray.icon = draw_tile_icon(64);
    tray.menu = {shell::MenuItem{"one", "one"}};
    tray.menu_on_left_click = false;
    tray.on_icon_event = [&clicks](shell::App&, const shell::TrayIconEvent& event) {
      clicks.add(event.button == shell::TrayIconEvent::Button::right ? "right" : "left");
    };
    tray.on_menu_event = [&clicks](shell::App&, std::string_view id) { clicks.add("chose " + std::string(id)); };
    return built.create_tray(std::move(tray));
  });
  ASSERT_NE(app, nullptr);

  int menus = 0;
  RECT menu_place{};
  run_loop(*app, [&] {
    if (!wait_until([&] { return notified.has("version 4"); })) return false;
    // Away from the icon's place: the menu opens where the notification area says.
    SetCursorPos(300, 300);
    // A right click as the notification area reports it at version 4: the release,
    // then the menu's request at the icon's place; then a left click, which comes
    // only once the loop is past both.
    HWND host = FindWindowW(host_class_of(identifier).c_str(), nullptr);
    const UINT callback = WM_APP + 2;
    PostMessageW(host, callback, MAKEWPARAM(40, 40), MAKELPARAM(WM_RBUTTONUP, 1));
    PostMessageW(host, callback, MAKEWPARAM(40, 40), MAKELPARAM(WM_CONTEXTMENU, 1));
    PostMessageW(host, callback, MAKEWPARAM(40, 40), MAKELPARAM(WM_LBUTTONUP, 1));
    // Each menu that opens is answered with its item, one at a time: the items
    // chosen count the menus.
    wait_until([&] {
      const auto all = clicks.entries();
      const int chosen = static_cast<int>(std::count(all.begin(), all.end(), std::string("chose one")));
      HWND menu = FindWindowW(L"#32768", nullptr);
      if (menus == chosen && menu && IsWindowVisible(menu)) {
        if (menus == 0) GetWindowRect(menu, &menu_place);
        ++menus;
        PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
      }
      return clicks.has("left") && menus > 0 && chosen == menus;
    });
    app->request_exit(0);
    return true;
  });
  EXPECT_EQ(menus, 1);
  EXPECT_EQ(std::make_pair(menu_place.left, menu_place.top), std::make_pair(40L, 40L));
  auto all = clicks.entries();
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"chose one", "left", "right"}));
  const int expected = GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForSystem());
  EXPECT_EQ(icon_size.load(), expected);
  std::lock_guard guard(icon_lock);
  EXPECT_EQ(icon_pixels, draw_tile_icon(static_cast<std::uint32_t>(expected)).rgba)
      << "the resource's own image of that size";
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
    notified.add(action == NIM_ADD ? "add" : action == NIM_SETVERSION ? "version" : "other");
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
                                                     "version", "delete", "add", "version"}));
  // The icon goes with the program.
  EXPECT_EQ(notified.entries().back(), "delete");
  EXPECT_EQ(seen_.entries(), (std::vector<std::string>{"ready", "exit_requested", "exit"}));
}

}  // namespace
}  // namespace zv::win32
