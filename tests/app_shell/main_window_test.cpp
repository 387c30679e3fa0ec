/*
 * Drives the main window and tray handlers against a fake shell, so creation, hiding, showing and
 * quitting can be checked without a desktop. The tests build an app that carries a
 * WindowCloseState, then call the handlers directly with made-up events. That state joins the two
 * sides: "quit" from the tray menu sets its flag, and the close handler reads it to choose between
 * hiding the window and letting it close. Shell calls and reported lines are collected in the
 * fixture, which lets a test compare their order too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app_shell/main_window.h"
#include "app_shell/shell_configuration.h"
#include "app_shell/tray.h"
#include "platform/fake/shell/fake_shell.h"

namespace zv::app {
namespace {

namespace fs = std::filesystem;
using shell::fake::FakeApp;
using shell::fake::Registrations;

// Gives a test its own scratch folder, named from the process id and the test name so that tests
// running at the same time do not share files.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zv-main-window-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left under the same name by an earlier run could change which data folder is chosen,
    // so the folder starts empty.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Registers the close state under its type, the key by which the app's handlers can look it up.
  // The registrations take the shared owner into the app and close_ keeps only a plain pointer, so
  // read close_ only while the latest app made here is alive.
  std::unique_ptr<FakeApp> make_app(shell::ShellContext context) {
    Registrations registrations;
    auto close = std::make_shared<WindowCloseState>();
    close_ = close.get();
    registrations.states[std::type_index(typeid(WindowCloseState))] = close;
    return std::make_unique<FakeApp>(std::move(context), std::move(registrations), log_);
  }
  std::unique_ptr<FakeApp> make_app() { return make_app(generate_context(AssetTable(), std::nullopt)); }

  // Offers two candidate folders, local and temp, and leaves the roaming and program folders out.
  // With root_ writable the local one wins, so the temp folder is only a fallback.
  shell::Status create(FakeApp& app) {
    zv::MoveFunction<void(std::string_view)> sink([this](std::string_view line) { lines_.emplace_back(line); });
    return create_main_window(app, {root_ / "local", std::nullopt, root_ / "temp", std::nullopt}, sink);
  }

  fs::path root_;
  std::vector<std::string> log_;
  std::vector<std::string> lines_;
  // Not owned, and null until make_app has run.
  WindowCloseState* close_ = nullptr;
};

TEST_F(MainWindowTest, MadeFromTheDeclarationWithTheChosenFolder) {
  auto app = make_app();
  ASSERT_TRUE(create(*app));
  auto* window = app->fake_window("main");
  ASSERT_NE(window, nullptr);
  const shell::WindowConfig& config = window->config();
  // The declaration leaves this field empty; creation fills it with the chosen base folder, the
  // app identifier and a fixed last part.
  EXPECT_EQ(config.data_directory, root_ / "local" / "com.zorvelin.apo" / "WebView2");
  // Everything else as declared.
  EXPECT_EQ(config.title, "澜岑");
  EXPECT_EQ(config.width, 1000);
  EXPECT_EQ(config.height, 700);
  EXPECT_FALSE(config.decorations);
  EXPECT_EQ(config.url, "index.html");
  // The order matters: the window is restored and made visible before it is given the focus.
  const std::vector<std::string> expected = {"create_window main", "unminimize main", "show main", "focus main"};
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(lines_, std::vector<std::string>{"[澜岑] WebView2 data directory: " +
                                             (root_ / "local" / "com.zorvelin.apo" / "WebView2").string()});
}

TEST_F(MainWindowTest, Failures) {
  {
    shell::ShellContext context = generate_context(AssetTable(), std::nullopt);
    // Differs from the expected label by case alone, which shows that the lookup is exact. It also
    // fails before the folder search, so nothing is reported or made on disk.
    context.windows[0].label = "Main";
    auto app = make_app(std::move(context));
    auto made = create(*app);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "missing `main` window config");
    EXPECT_TRUE(lines_.empty());  // no folder probed
  }
  {
    auto app = make_app();
    // The shell's own error text must reach the caller unchanged.
    app->fail_create_window = "the web view could not be made";
    auto made = create(*app);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "the web view could not be made");
  }
  {
    // A regular file stands where both base folders should be, so no directory can be made below
    // it. This fails for root as well, which a permission bit would not.
    std::ofstream(root_ / "file") << "x";
    auto app = make_app();
    zv::MoveFunction<void(std::string_view)> sink([](std::string_view) {});
    auto made = create_main_window(*app, {root_ / "file", std::nullopt, root_ / "file", std::nullopt}, sink);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().text.starts_with("unable to find a writable WebView2 data directory ("));
    EXPECT_EQ(app->fake_window("main"), nullptr);
  }
}

TEST_F(MainWindowTest, CloseHidesUntilQuitAllowsIt) {
  auto app = make_app();
  ASSERT_TRUE(create(*app));
  auto* window = app->fake_window("main");
  shell::WindowEvent close(shell::WindowEvent::Kind::close_requested);
  // The flag is still false here, so the request is stopped and the window hidden instead of
  // destroyed.
  on_window_event(*close_, *window, close);
  EXPECT_TRUE(close.close_prevented());
  EXPECT_FALSE(window->visible());

  // Only a close request may be held back; the other kinds pass through with the flag still false.
  for (auto kind : {shell::WindowEvent::Kind::focused, shell::WindowEvent::Kind::moved,
                    shell::WindowEvent::Kind::resized, shell::WindowEvent::Kind::destroyed}) {
    shell::WindowEvent other(kind);
    on_window_event(*close_, *window, other);
    EXPECT_FALSE(other.close_prevented());
  }

  // The window is now both hidden and minimized, so "show" has to undo two states before it takes
  // the focus.
  window->minimize();
  on_tray_menu_event(*app, "show");
  EXPECT_TRUE(window->visible());
  EXPECT_FALSE(window->minimized());
  EXPECT_TRUE(window->focused());

  // Quit does not bypass the close handler. It sets the flag first, and the next close request
  // then goes through.
  on_tray_menu_event(*app, "quit");
  EXPECT_TRUE(close_->close_allowed.load());
  shell::WindowEvent final_close(shell::WindowEvent::Kind::close_requested);
  on_window_event(*close_, *window, final_close);
  EXPECT_FALSE(final_close.close_prevented());
}

// A second start can arrive before the window has been made. Both calls must accept a missing
// window and leave the log empty.
TEST_F(MainWindowTest, ShowBeforeTheWindowExistsDoesNothing) {
  auto app = make_app();
  show_main_window(*app);
  on_second_instance(*app, {"zorvelin", "--x"}, "/");
  EXPECT_TRUE(log_.empty());
}

TEST_F(MainWindowTest, TrayMenuAndIconEvents) {
  auto app = make_app();
  ASSERT_TRUE(create(*app));
  ASSERT_TRUE(setup_tray(*app));
  const auto& tray = app->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "澜岑");
  EXPECT_FALSE(tray->menu_on_left_click);
  EXPECT_FALSE(tray->icon);  // the context has none: still a tray icon
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].id, "show");
  EXPECT_EQ(tray->menu[0].text, "显示澜岑");
  EXPECT_EQ(tray->menu[1].id, "quit");
  EXPECT_EQ(tray->menu[1].text, "退出澜岑");
  EXPECT_TRUE(tray->menu[0].enabled && tray->menu[1].enabled);
  EXPECT_TRUE(tray->menu[0].accelerator.empty() && tray->menu[1].accelerator.empty());

  using E = shell::TrayIconEvent;
  struct Case {
    E event;
    bool shows;
  };
  // Only a left click on release shows the window. A full click sends pressed and then released,
  // so it acts once, not twice.
  const Case cases[] = {
      {{E::Kind::click, E::Button::left, E::ButtonState::released}, true},
      {{E::Kind::click, E::Button::left, E::ButtonState::pressed}, false},
      {{E::Kind::click, E::Button::right, E::ButtonState::released}, false},
      {{E::Kind::click, E::Button::middle, E::ButtonState::released}, false},
      {{E::Kind::double_click, E::Button::left, E::ButtonState::released}, false},
      {{E::Kind::enter, E::Button::left, E::ButtonState::released}, false},
      {{E::Kind::move, E::Button::left, E::ButtonState::released}, false},
      {{E::Kind::leave, E::Button::left, E::ButtonState::released}, false},
  };
  for (const Case& c : cases) {
    // Hiding again before each event makes the visible state the result of that event alone, not
    // of an earlier row.
    ASSERT_TRUE(app->fake_window("main")->hide());
    on_tray_icon_event(*app, c.event);
    EXPECT_EQ(app->fake_window("main")->visible(), c.shows) << static_cast<int>(c.event.kind);
  }

  ASSERT_TRUE(app->fake_window("main")->hide());
  // Menu ids are compared exactly: a change of case, an empty id or a trailing space matches
  // nothing, so neither show nor quit runs.
  for (const char* id : {"Show", "QUIT", "", "show "}) on_tray_menu_event(*app, id);
  EXPECT_FALSE(app->fake_window("main")->visible());
  EXPECT_FALSE(close_->close_allowed.load());

  on_second_instance(*app, {"zorvelin"}, "/");
  EXPECT_TRUE(app->fake_window("main")->visible());
}

TEST_F(MainWindowTest, TrayCarriesTheContextIcon) {
  // One pixel of four bytes is the smallest image that still shows the colour data arriving in
  // order.
  shell::ShellContext context = generate_context(AssetTable(), shell::Image{1, 1, {1, 2, 3, 4}});
  auto app = make_app(std::move(context));
  ASSERT_TRUE(setup_tray(*app));
  ASSERT_TRUE(app->tray()->icon);
  EXPECT_EQ(app->tray()->icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace zv::app
