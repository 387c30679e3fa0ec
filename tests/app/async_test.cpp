// Asynchronous commands: tasks on the run time, their answers and failures.
// Built into its own binary so the ThreadSanitizer suite runs exactly this.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/async_runtime.h"
#include "app/dispatcher.h"
#include "platform/fake/shell/fake_shell.h"
#include "recording_bodies.h"
#include "reply_print.h"

namespace zv::app::testing {
namespace {

using shell::Reply;

// Wraps one key in an argument object, enough for the commands here that read a single string.
json::Value object_with(const std::string& key, json::Value value) {
  json::Object members;
  members.insert_or_assign(key, std::move(value));
  return json::Value(std::move(members));
}

// A gate the test opens once.
class Gate {
 public:
  void open() {
    {
      // The flag changes under the mutex so that a waiter cannot find it false, miss the
      // notification and then sleep for good.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    // Several tasks can wait on one gate, as in GrowsOnlyUpToItsLimit, so one notification would
    // not be enough.
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a gate opened before the wait began, which
    // returns at once. Nothing sets the flag back, so an open gate stays open.
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A countdown on a condition variable: libstdc++'s std::latch waits on atomics,
// which hang now and then in the Windows build under wine.
class Countdown {
 public:
  explicit Countdown(int count) : count_(count) {}
  void count_down() {
    {
      std::lock_guard lock(mutex_);
      // The count may pass zero: five tasks counting down from 3 leave it at -2. That is why
      // wait() tests for zero or less rather than for zero.
      --count_;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return count_ <= 0; });
  }
  // The mutex is free between the two calls, which is harmless because the count only falls: a
  // wait that begins late finds it already at zero or below.
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_;
};

// Online bodies whose behaviour each test sets.
class ScriptedOnline final : public OnlineCommands {
 public:
  // A test sets the functions it needs before it invokes the command, because the body reads them
  // on a worker without a lock. One left unset throws std::bad_function_call if its command runs.
  std::function<void(std::string token, Completion done)> on_auth_me;
  std::function<void(std::string url, Completion done)> on_download_update;
  std::function<void(Completion done)> on_check_for_updates;

  void check_for_updates(Completion done) override { on_check_for_updates(std::move(done)); }
  void download_update(App&, std::string url, Completion done) override {
    on_download_update(std::move(url), std::move(done));
  }
  // The remaining commands play no part in these tests and answer null at once, so no call to them
  // is left open.
  void get_announcements(Completion done) override { done(null_result()); }
  void submit_feedback(std::string, std::string, std::string, Completion done) override { done(null_result()); }
  void email_send_code(std::string, Completion done) override { done(null_result()); }
  void email_register(std::string, std::string, std::string, Completion done) override { done(null_result()); }
  void email_login(std::string, std::string, Completion done) override { done(null_result()); }
  void auth_me(std::string token, Completion done) override { on_auth_me(std::move(token), std::move(done)); }
  void auth_logout(std::string, Completion done) override { done(null_result()); }
  void cloud_list_presets(std::string, Completion done) override { done(null_result()); }
  void cloud_save_preset(std::string, std::string, json::Value, Completion done) override { done(null_result()); }
  void cloud_delete_preset(std::string, std::string, Completion done) override { done(null_result()); }
};

// The status command hands its wait to the blocking pool, as the setup
// program's runs do.
class BlockingApo final : public ApoCommands {
 public:
  BlockingApo(AsyncRuntime& runtime, Gate& release) : runtime_(runtime), release_(release) {}
  Outcome set_apo_config(const ApoConfig&) override { return null_result(); }
  Outcome get_apo_spectrum() override { return null_result(); }
  Outcome write_eq_config(const WriteEqConfigRequest&) override { return null_result(); }
  Outcome check_equalizer_apo() override { return null_result(); }
  Outcome verify_apo_installation() override { return null_result(); }
  Outcome open_apo_device_selector(App&) override { return null_result(); }
  void launch_device_selector(Completion done) override { done(null_result()); }
  Outcome open_installer_location() override { return null_result(); }
  void download_apo_installer(App&, Completion done) override { done(null_result()); }
  // Returns once the work is queued. The first function blocks on the gate in the blocking pool,
  // and its bool is handed to the second, which answers. The worker that ran this body is free in
  // the meantime.
  void zorvelin_apo_status(App&, std::optional<std::string>, Completion done) override {
    runtime_.spawn_blocking<bool>(
        [this] {
          release_.wait();
          return true;
        },
        [done](bool installed) { done(bool_result(installed)); });
  }
  void zorvelin_apo_details(App&, std::optional<std::string>, Completion done) override { done(null_result()); }
  void install_zorvelin_apo(App&, std::optional<std::string>, std::optional<std::string>, Completion done) override {
    done(null_result());
  }
  void uninstall_zorvelin_apo(App&, std::optional<std::string>, Completion done) override { done(null_result()); }
  void restart_audio_service(App&, Completion done) override { done(null_result()); }

 private:
  // Both are borrowed from the fixture, which must keep them alive until the queued wait has
  // ended.
  AsyncRuntime& runtime_;
  Gate& release_;
};

// Each test calls start() first, sets the online functions, invokes commands and pumps until they
// are answered. It then calls drain() before comparing the replies.
class AsyncCommands : public ::testing::Test {
 protected:
  void start(std::size_t workers, std::size_t blocking) {
    // Made first because both the blocking body and the dispatcher are given a reference to it.
    runtime = std::make_unique<AsyncRuntime>(workers, blocking);
    online = std::make_shared<ScriptedOnline>();
    CommandBodies bodies;
    // The fixture keeps its own pointer to these bodies so that a test can set their functions
    // after the dispatcher has been built.
    bodies.online = online;
    bodies.apo = std::make_shared<BlockingApo>(*runtime, release);
    shell::fake::Registrations registrations;
    registrations.command_handler =
        handle_invoke(std::make_shared<const Dispatcher>(with_other_groups(bodies), *runtime));
    app = std::make_unique<shell::fake::FakeApp>(shell::ShellContext{}, std::move(registrations), log);
  }

  bool answered(std::uint64_t id) { return !app->replies_for(id).empty(); }

  // Ends every task, then delivers what they left, so late extra answers show.
  void drain() {
    // The order matters: pumping first would miss an answer left by a task that was still ending.
    // No command may be invoked after this, since the dispatcher refers to the run time that is
    // now gone.
    runtime.reset();
    app->pump();
  }

  // Members are destroyed from the bottom up: the run time ends its tasks while the application
  // that receives their answers, and the gate they may wait on, still exist.
  std::vector<std::string> log;
  Gate release;
  std::unique_ptr<shell::fake::FakeApp> app;
  std::unique_ptr<AsyncRuntime> runtime;
  std::shared_ptr<ScriptedOnline> online;
};

TEST_F(AsyncCommands, TwoConcurrentCallsEachGetTheirOwnAnswerFromTheirOwnTask) {
  start(4, 2);
  // Makes the overlap certain rather than likely. If the second call started only after the first
  // had finished, the first would wait here for ever and neither would be answered.
  Countdown both_running(2);
  std::mutex threads_mutex;
  std::set<std::thread::id> threads;
  online->on_download_update = [&](std::string url, Completion done) {
    {
      // Two workers insert into the set. The lock is dropped before the countdown, because a body
      // waiting with it held would keep the other from ever arriving.
      std::lock_guard lock(threads_mutex);
      threads.insert(std::this_thread::get_id());
    }
    both_running.arrive_and_wait();  // neither answers before both have started
    done(string_result("saved " + url));
  };
  const auto first = app->invoke("download_update", object_with("url", "https://a/1.exe"));
  const auto second = app->invoke("download_update", object_with("url", "https://a/2.exe"));
  ASSERT_TRUE(app->pump_until([&] { return answered(first) && answered(second); }));
  // Also ends the tasks before the locals they captured by reference go out of scope, and lets the
  // set of thread ids be read without its lock.
  drain();
  EXPECT_EQ(app->replies_for(first), (std::vector<Reply>{{Reply::Kind::result, R"("saved https://a/1.exe")"}}));
  EXPECT_EQ(app->replies_for(second), (std::vector<Reply>{{Reply::Kind::result, R"("saved https://a/2.exe")"}}));
  // Two ids mean that the bodies did not share a thread, and the next check rules out the test's
  // own.
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(AsyncCommands, ABodyThatThrowsIsAnsweredWithOneError) {
  start(2, 1);
  // The completion is never called, so the reply must come from whatever catches the exception,
  // with its what() text after the command's name.
  online->on_auth_me = [](std::string, Completion) { throw std::runtime_error("boom"); };
  const auto id = app->invoke("auth_me", object_with("token", "t"));
  ASSERT_TRUE(app->pump_until([&] { return answered(id); }));
  drain();
  EXPECT_EQ(app->replies_for(id), (std::vector<Reply>{{Reply::Kind::error, R"("command auth_me failed: boom")"}}));
}

TEST_F(AsyncCommands, AnAnswerGivenBeforeAThrowIsTheOnlyOne) {
  start(2, 1);
  online->on_auth_me = [](std::string, Completion done) {
    // This settles the call, so the error made from the throw below must be discarded. Comparing
    // the whole list of replies after drain() would show a second one.
    done(null_result());
    throw std::runtime_error("after the answer");
  };
  const auto id = app->invoke("auth_me", object_with("token", "t"));
  ASSERT_TRUE(app->pump_until([&] { return answered(id); }));
  drain();
  EXPECT_EQ(app->replies_for(id), (std::vector<Reply>{{Reply::Kind::result, "null"}}));
}

TEST_F(AsyncCommands, ADroppedCompletionStillSettlesTheCall) {
  start(2, 1);
  // The completion is taken by value and destroyed uncalled when the body returns, and that alone
  // must produce the shell's reply for an unanswered call.
  online->on_auth_me = [](std::string, Completion) {};
  const auto id = app->invoke("auth_me", object_with("token", "t"));
  ASSERT_TRUE(app->pump_until([&] { return answered(id); }));
  drain();
  EXPECT_EQ(app->replies_for(id), (std::vector<Reply>{{Reply::Kind::error, std::string(shell::kUnansweredReplyJson)}}));
}

TEST_F(AsyncCommands, CompletionsRacingFromManyThreadsAnswerOnce) {
  start(2, 1);
  online->on_auth_me = [](std::string, Completion done) {
    std::vector<std::thread> racers;
    // The racers hold copies of one completion, so being answered must be state the copies share,
    // not a flag in each copy.
    for (int i = 0; i < 4; ++i) racers.emplace_back([done, i] { done(string_result(std::to_string(i))); });
    // Joined inside the body, since destroying a std::thread that is still joinable ends the
    // program.
    for (std::thread& racer : racers) racer.join();
  };
  const auto id = app->invoke("auth_me", object_with("token", "t"));
  ASSERT_TRUE(app->pump_until([&] { return answered(id); }));
  drain();
  // Only the number of replies is fixed. Which racer wins, and so which digit is sent, differs
  // from run to run.
  EXPECT_EQ(app->replies_for(id).size(), 1u);
}

// One worker only: a command waiting on the blocking pool must not hold it.
TEST_F(AsyncCommands, BlockingWorkLeavesTheWorkersFree) {
  start(1, 1);
  online->on_check_for_updates = [](Completion done) { done(bool_result(false)); };
  // Invoked first, so that it reaches the single worker ahead of the quick command. If it kept
  // that worker while waiting, the quick one would never be answered.
  const auto waiting = app->invoke("zorvelin_apo_status", json::Value(json::Object{}));
  const auto quick = app->invoke("check_for_updates", json::Value(json::Object{}));
  ASSERT_TRUE(app->pump_until([&] { return answered(quick); }));
  // Still unanswered because the gate is shut, which shows that the quick answer did overtake it.
  EXPECT_FALSE(answered(waiting));
  release.open();
  ASSERT_TRUE(app->pump_until([&] { return answered(waiting); }));
  drain();
  EXPECT_EQ(app->replies_for(waiting), (std::vector<Reply>{{Reply::Kind::result, "true"}}));
  EXPECT_EQ(app->replies_for(quick), (std::vector<Reply>{{Reply::Kind::result, "false"}}));
}

TEST_F(AsyncCommands, ABindingFailureIsAnsweredFromTheTask) {
  start(1, 1);
  // No function is set for auth_me, so a body that ran despite the bad token would give a
  // different error text from the binding one expected below.
  const auto id = app->invoke("auth_me", object_with("token", 7));
  ASSERT_TRUE(app->pump_until([&] { return answered(id); }));
  drain();
  EXPECT_EQ(app->replies_for(id),
            (std::vector<Reply>{
                {Reply::Kind::error,
                 R"("invalid args `token` for command `auth_me`: invalid type: integer `7`, expected a string")"}}));
}

TEST(TaskPool, RunsEveryQueuedTaskBeforeItIsDestroyed) {
  // Declared outside the block so that it outlives the pool, whose destructor at the closing brace
  // must finish the queue instead of discarding it.
  std::atomic<int> ran{0};
  {
    TaskPool pool(2);
    for (int i = 0; i < 50; ++i) pool.spawn([&ran] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(TaskPool, GrowsOnlyUpToItsLimit) {
  Gate release;
  Countdown started(3);
  // Declared after the gate and the countdown so that it is destroyed before them, while its last
  // tasks may still be using both.
  TaskPool pool(3);
  for (int i = 0; i < 5; ++i) {
    pool.spawn([&] {
      started.count_down();
      release.wait();
    });
  }
  started.wait();  // three tasks run at once; the other two wait in the queue
  EXPECT_EQ(pool.thread_count(), 3u);
  // Must come before the pool is destroyed, which waits for tasks that would otherwise stay
  // blocked on the gate.
  release.open();
}

}  // namespace
}  // namespace zv::app::testing
