#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/fake/shell/fake_shell.h"
#include "platform/shell.h"

namespace zv::shell {
namespace {

// ---- The one-shot answer of the port ----------------------------------------

struct Recorder {
  std::vector<Reply> replies;
  ReplySink sink() {
    return [this](Reply reply) { replies.push_back(std::move(reply)); };
  }
};

const Reply kUnanswered{Reply::Kind::error, std::string(kUnansweredReplyJson)};

TEST(Answer, SendsOnlyItsFirstAnswer) {
  Recorder recorder;
  {
    Answer answer(recorder.sink());
    answer.resolve("1");
    answer.reject("\"late\"");
    EXPECT_FALSE(answer.pending());
  }
  EXPECT_EQ(recorder.replies, (std::vector<Reply>{{Reply::Kind::result, "1"}}));
}

TEST(Answer, DestroyedUnansweredSettlesWithTheUnansweredError) {
  Recorder recorder;
  { Answer answer(recorder.sink()); }
  EXPECT_EQ(recorder.replies, std::vector<Reply>{kUnanswered});
}

TEST(Answer, MovingHandsTheAnswerOverWithoutSendingAnything) {
  Recorder recorder;
  Answer first(recorder.sink());
  Answer second(std::move(first));
  EXPECT_FALSE(first.pending());
  EXPECT_TRUE(recorder.replies.empty());
  second.reject("\"no\"");
  EXPECT_EQ(recorder.replies, (std::vector<Reply>{{Reply::Kind::error, "\"no\""}}));
}

TEST(Answer, OverwritingAPendingAnswerSettlesIt) {
  Recorder old_one;
  Recorder new_one;
  Answer answer(old_one.sink());
  answer = Answer(new_one.sink());
  EXPECT_EQ(old_one.replies, std::vector<Reply>{kUnanswered});
  answer.resolve("null");
  EXPECT_EQ(new_one.replies, (std::vector<Reply>{{Reply::Kind::result, "null"}}));
}

TEST(EventName, AcceptsOnlyLettersDigitsAndFourMarks) {
  for (const char* good : {"update-download-progress", "apo-download-progress", "a/b:c_d", "X9"}) {
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "with blank", "dot.ted", "ümlaut", "semi;colon"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

// ---- FakeShell ------------------------------------------------------------------

class FakeShellTest : public ::testing::Test {
 protected:
  fake::FakeApp& build() {
    auto built = builder->build(ShellContext{});
    EXPECT_TRUE(built);
    return *shell.app();
  }
  fake::FakeShell shell;
  std::unique_ptr<Builder> builder = shell.create_builder();
};

TEST_F(FakeShellTest, RepliesFromOtherThreadsArriveOnlyWhenPumped) {
  builder->set_command_handler([](Request& request) {
    std::thread([answer = std::move(request.answer)]() mutable { answer.resolve("true"); }).join();
    return true;
  });
  fake::FakeApp& app = build();
  const auto id = app.invoke("anything", json::Value(json::Object{}));
  EXPECT_TRUE(app.replies_for(id).empty());
  EXPECT_EQ(app.pump(), 1u);
  EXPECT_EQ(app.replies_for(id), (std::vector<Reply>{{Reply::Kind::result, "true"}}));
}

TEST_F(FakeShellTest, ADeclinedRequestIsAnsweredCommandNotFound) {
  builder->set_command_handler([](Request&) { return false; });
  fake::FakeApp& app = build();
  const auto id = app.invoke("nope", json::Value(json::Object{}));
  app.pump();
  EXPECT_EQ(app.replies_for(id), (std::vector<Reply>{{Reply::Kind::error, R"("Command nope not found")"}}));
}

TEST_F(FakeShellTest, EmitRefusesABadNameAndDeliversAGoodOne) {
  fake::FakeApp& app = build();
  EXPECT_FALSE(app.emit("bad name", "1"));
  EXPECT_TRUE(app.emit("apo-download-progress", R"({"percent":5})"));
  app.pump();
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "apo-download-progress");
  EXPECT_EQ(app.events()[0].payload_json, R"({"percent":5})");
}

TEST_F(FakeShellTest, AScriptWithoutAnExitRequestIsAnError) {
  fake::FakeApp& app = build();
  app.add_step([](fake::FakeApp&) {});
  auto ran = app.run(nullptr);
  ASSERT_FALSE(ran);
  EXPECT_EQ(app.run_events(), std::vector<RunEvent::Kind>{RunEvent::Kind::ready});
}

TEST_F(FakeShellTest, AnExitRequestFromAnotherThreadEndsTheLoopWithItsCode) {
  fake::FakeApp& app = build();
  std::vector<RunEvent> seen;
  app.add_step([](fake::FakeApp& loop) { std::thread([&loop] { loop.request_exit(4); }).join(); });
  auto ran = app.run([&](App&, const RunEvent& event) { seen.push_back(event); });
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, 4);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, RunEvent::Kind::ready);
  EXPECT_EQ(seen[1].kind, RunEvent::Kind::exit_requested);
  EXPECT_EQ(seen[2].kind, RunEvent::Kind::exit);
  EXPECT_EQ(seen[2].exit_code, 4);
}

TEST_F(FakeShellTest, TheSetupStepRunsBeforeTheReadyEventAndItsErrorStopsTheLoop) {
  std::vector<std::string> order;
  builder->set_setup([&](App&) -> Status {
    order.push_back("setup");
    return zv::unexpected(ShellError{"no window"});
  });
  fake::FakeApp& app = build();
  auto ran = app.run([&](App&, const RunEvent&) { order.push_back("event"); });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text, "no window");
  EXPECT_EQ(order, std::vector<std::string>{"setup"});
}

TEST_F(FakeShellTest, APreventedCloseKeepsTheWindow) {
  builder->add_window_event_listener([](Window&, WindowEvent& event) {
    if (event.kind() == WindowEvent::Kind::close_requested) event.prevent_close();
  });
  fake::FakeApp& app = build();
  WindowConfig config;
  config.label = "main";
  ASSERT_TRUE(app.create_window(config));
  EXPECT_FALSE(app.raise_window_event("main", WindowEvent::Kind::close_requested));
  EXPECT_NE(app.window("main"), nullptr);
  EXPECT_FALSE(app.create_window(config)) << "one window per label";
}

// The page's built-ins never reach the program's handler: the fake answers them
// as every shell does, and a close goes by the window listeners.
TEST_F(FakeShellTest, BuiltInsAreTheShellsOwnAndGoByThePagePermissions) {
  std::vector<std::string> handled;
  builder->set_command_handler([&](Request& request) {
    handled.push_back(request.name);
    return false;
  });
  builder->add_window_event_listener([](Window&, WindowEvent& event) {
    if (event.kind() == WindowEvent::Kind::close_requested) event.prevent_close();
  });
  ShellContext context;
  context.package.version = "1.2.3";
  for (const char* cmd : {"plugin:app|version", "plugin:event|listen", "plugin:window|close"}) {
    context.allowed_builtin_commands.emplace(cmd, std::vector<std::string>{"main"});
  }
  ASSERT_TRUE(builder->build(context));
  fake::FakeApp& app = *shell.app();
  WindowConfig config;
  config.label = "main";
  ASSERT_TRUE(app.create_window(config));

  const auto version = app.invoke("plugin:app|version", json::Value());
  const auto refused = app.invoke("plugin:window|minimize", json::Value());
  json::Object listen;
  listen.insert_or_assign("event", json::Value("update-download-progress"));
  listen.insert_or_assign("handler", json::Value(std::uint64_t{9}));
  const auto listened = app.invoke("plugin:event|listen", json::Value(std::move(listen)));
  const auto closed = app.invoke("plugin:window|close", json::Value());
  app.pump();
  EXPECT_EQ(app.replies_for(version), (std::vector<Reply>{{Reply::Kind::result, R"("1.2.3")"}}));
  EXPECT_EQ(app.replies_for(refused),
            (std::vector<Reply>{{Reply::Kind::error, R"("Command plugin:window|minimize not allowed by ACL")"}}));
  EXPECT_EQ(app.replies_for(listened), (std::vector<Reply>{{Reply::Kind::result, "1"}}));
  ASSERT_NE(app.listeners().of("update-download-progress"), nullptr);
  EXPECT_EQ(app.listeners().of("update-download-progress")->at(0).handler, 9u);
  EXPECT_EQ(app.replies_for(closed), (std::vector<Reply>{{Reply::Kind::result, "null"}}));
  EXPECT_TRUE(app.fake_window("main")->visible()) << "the listener kept the window open";
  EXPECT_TRUE(handled.empty());
}

}  // namespace
}  // namespace zv::shell
