// The exit event of the shells' common core: once per process, and a second caller
// (the end of the session while another thread runs the exit steps) returns only once
// those steps are done, while the delivering thread itself is never held.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell_core.h"

namespace zv::shell {
namespace {

// A shell whose loop only waits for the test to end it, so that the run's handler
// is in place while the test's threads ask for the exit event.
class ExitOnlyApp final : public CoreApp {
 public:
  ExitOnlyApp() : CoreApp(ShellContext{}, BuilderParts{}) {}
  using CoreApp::deliver_exit_event;

  Status create_tray(TrayConfig) override { return {}; }
  bool tray_shown() const override { return false; }

  std::promise<void> looping;
  std::promise<void> end_loop;

 protected:
  Posted hand_to_loop(zv::MoveFunction<void()>) override { return Posted::yes; }
  zv::Expected<int, ShellError> run_loop() override {
    looping.set_value();
    end_loop.get_future().wait();
    return 0;
  }
  void quit_loop(int) override {}
  zv::Expected<std::unique_ptr<Window>, ShellError> make_window(const WindowConfig&) override {
    return zv::unexpected(ShellError{"none"});
  }
  void deliver_event(const std::string&, const std::string&) override {}
  void answer_builtin_call(const std::string&, const std::string&, const json::Value&, Answer) override {}
};

class Order {
 public:
  void add(std::string what) {
    std::lock_guard guard(lock_);
    seen_.push_back(std::move(what));
  }
  std::vector<std::string> seen() {
    std::lock_guard guard(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> seen_;
};

TEST(ExitEvent, ASecondCallerReturnsOnceTheStepsAreDoneAndTheDelivererIsNeverHeld) {
  ExitOnlyApp app;
  Order order;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> deliveries{0};
  std::thread running([&] {
    (void)app.run([&](App& running_app, const RunEvent& event) {
      if (event.kind != RunEvent::Kind::exit) return;
      ++deliveries;
      // The delivering thread asking again (an exit step that ends the loop) goes on.
      static_cast<ExitOnlyApp&>(running_app).deliver_exit_event(0);
      entered.set_value();
      released.wait();
      order.add("the steps are done");
    });
  });
  app.looping.get_future().wait();
  std::thread first([&] { app.deliver_exit_event(0); });
  entered.get_future().wait();
  std::promise<void> calling;
  std::thread second([&] {
    calling.set_value();
    app.deliver_exit_event(0);
    order.add("the second caller returned");
  });
  calling.get_future().wait();
  // The second caller has every chance to reach its call before the steps end; it
  // must still come out after them.
  std::this_thread::yield();
  release.set_value();
  first.join();
  second.join();
  // The run's own delivery after its loop finds the event delivered.
  app.end_loop.set_value();
  running.join();
  EXPECT_EQ(deliveries.load(), 1);
  EXPECT_EQ(order.seen(), (std::vector<std::string>{"the steps are done", "the second caller returned"}));
}

}  // namespace
}  // namespace zv::shell
