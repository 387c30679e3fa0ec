// The real Qt shell under a display (the shell suite runs it on its private
// Xvfb): worker threads that answer requests and emit events while the program
// quits, as the online commands' progress events do, must find the shell closed
// to them instead of posting to windows, bridges or an application object that
// the shut-down is deleting.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/qt/shell/internal.h"
#include "platform/qt/shell/qt_shell.h"
#include "zorvelin/version.h"

namespace zv::qt {
namespace {

namespace fs = std::filesystem;

// Counts what reaches the application object from the queue while switched on.
class LoopPosts : public QObject {
 public:
  bool counting = false;
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (counting && watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall) ++count;
    return false;
  }
};

TEST(QtAppQuit, WorkerThreadsMayAnswerAndEmitWhileTheProgramQuits) {
  if (!std::getenv("ZV_QT_DISPLAY_TESTS")) GTEST_SKIP() << "runs in the shell suite, under its private display";
  const fs::path data = fs::temp_directory_path() / ("zv-quit-test-" + std::to_string(::getpid()));
  fs::remove_all(data);
  if (!std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);

  static int argc = 1;
  static char name[] = "qt_app_quit_test";
  static char* argv[] = {name, nullptr};
  auto qt_shell = make_qt_shell(argc, argv);
  auto builder = qt_shell->create_builder();

  std::mutex answers_mutex;
  std::vector<shell::Answer> answers;
  builder->set_command_handler([&](shell::Request& request) {
    std::lock_guard lock(answers_mutex);
    answers.push_back(std::move(request.answer));
    return true;
  });

  std::atomic<bool> stop_working{false}, burst_asked{false}, burst_done{false};
  std::atomic<std::uint64_t> sent{0};
  std::thread worker;
  LoopPosts posts;
  shell::App* running = nullptr;
  auto work_once = [&] {
    (void)running->emit("update-download-progress", R"({"downloaded":1,"total":2,"percent":50})");
    std::optional<shell::Answer> answer;
    {
      std::lock_guard lock(answers_mutex);
      if (!answers.empty()) {
        answer = std::move(answers.back());
        answers.pop_back();
      }
    }
    if (answer) answer->resolve("true");
    ++sent;
  };

  builder->set_setup([&](shell::App& app) -> shell::Status {
    running = &app;
    shell::WindowConfig config;
    config.label = "main";
    config.create_at_start = false;
    config.data_directory = data;
    auto made = app.create_window(config);
    if (!made) return zv::unexpected(made.error());
    auto& window = static_cast<QtWindow&>(**made);
    for (int i = 0; i < 200; ++i) static_cast<QtApp&>(app).handle_call(window, i, "work", "{}");
    // The moment the shut-down takes the window's bridge away, the worker answers
    // and emits at once, and the shut-down goes on only when it has; whatever it
    // got through to the loop by then is delivered here, and counted.
    QCoreApplication::instance()->installEventFilter(&posts);
    QObject::connect(window.bridge(), &QObject::destroyed, [&] {
      QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
      posts.counting = true;
      burst_asked = true;
      while (!burst_done) std::this_thread::yield();
      QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
      posts.counting = false;
    });
    worker = std::thread([&] {
      while (!stop_working) {
        work_once();
        if (burst_asked && !burst_done) {
          for (int i = 0; i < 100; ++i) work_once();
          burst_done = true;
        }
      }
    });
    // Quit once the worker is under way.
    while (sent < 50) std::this_thread::yield();
    app.request_exit(0);
    return {};
  });

  shell::ShellContext context;
  context.identifier = "com.zorvelin.quit-test";
  context.package.version = kAppVersion;
  auto built = builder->build(std::move(context));
  ASSERT_TRUE(built) << built.error().text;
  ASSERT_FALSE(built->handed_over());
  auto code = built->app->run([](shell::App&, const shell::RunEvent&) {});
  // The application object is gone now; the worker goes on a while longer.
  const std::uint64_t at_end = sent;
  while (sent < at_end + 1000) std::this_thread::yield();
  stop_working = true;
  worker.join();

  ASSERT_TRUE(code) << code.error().text;
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(burst_done);
  EXPECT_EQ(posts.count, 0) << "answers or events got through once the shut-down began";
  fs::remove_all(data);
}

}  // namespace
}  // namespace zv::qt
