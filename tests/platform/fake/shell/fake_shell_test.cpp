#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/fake/shell/fake_shell.h"
#include "platform/shell.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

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

// As in every shell, a closed window stays registered: it is no longer seen, and
// its label stays taken.
TEST_F(FakeShellTest, AClosedWindowStaysRegisteredUnseen) {
  fake::FakeApp& app = build();
  WindowConfig config;
  config.label = "main";
  ASSERT_TRUE(app.create_window(config));
  EXPECT_TRUE(app.raise_window_event("main", WindowEvent::Kind::close_requested));
  ASSERT_NE(app.fake_window("main"), nullptr);
  EXPECT_FALSE(app.fake_window("main")->visible());
  auto again = app.create_window(config);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, window_exists_text("main"));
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

// ---- The shells' common routing, run through the fake -------------------------

// A page call as the page sends it: its name and its arguments' JSON text.
struct RoutedCall {
  const char* name;
  const char* arguments;
  Reply expected;
  bool reaches_handler;
};

// The handler takes the names it knows: it answers with the arguments it got, or
// with the reader's message when they did not read.
TEST_F(FakeShellTest, APageCallIsRoutedAsTheRealShellsRouteIt) {
  std::vector<std::string> handled;
  builder->set_command_handler([&](Request& request) {
    handled.push_back(request.name);
    if (request.name == "nope") return false;
    Request taken = std::move(request);
    if (taken.arguments_error) {
      EXPECT_TRUE(taken.arguments.is_null());
      taken.answer.reject(json::json_string(*taken.arguments_error));
    } else {
      taken.answer.resolve(json::write_compact_json(taken.arguments));
    }
    return true;
  });
  ShellContext context;
  context.package.version = "1.2.3";
  context.allowed_builtin_commands.emplace("plugin:app|version", std::vector<std::string>{"main"});
  context.allowed_builtin_commands.emplace("plugin:no|such", std::vector<std::string>{"main"});
  ASSERT_TRUE(builder->build(context));
  fake::FakeApp& app = *shell.app();

  const std::string unreadable = json::json_string(json::parse_json("{not json").error());
  const RoutedCall calls[] = {
      {"get_config", R"({"b":[1,"x"],"a":true})", {Reply::Kind::result, R"({"a":true,"b":[1,"x"]})"}, true},
      {"nope", "{}", {Reply::Kind::error, R"("Command nope not found")"}, true},
      {"broken", "{not json", {Reply::Kind::error, unreadable}, true},
      {"plugin:app|version", "{not json", {Reply::Kind::result, R"("1.2.3")"}, false},
      {"plugin:app|name", "{}", {Reply::Kind::error, R"("Command plugin:app|name not allowed by ACL")"}, false},
      {"plugin:no|such",
       "{}",
       {Reply::Kind::error, R"("Command plugin:no|such is not supported by this shell")"},
       false},
  };
  for (const RoutedCall& call : calls) {
    handled.clear();
    const auto id = app.invoke_text(call.name, call.arguments);
    app.pump();
    EXPECT_EQ(app.replies_for(id), std::vector<Reply>{call.expected}) << call.name;
    EXPECT_EQ(handled, call.reaches_handler ? std::vector<std::string>{call.name} : std::vector<std::string>{})
        << call.name;
  }
}

TEST_F(FakeShellTest, WithoutACommandHandlerEveryNameIsNotFound) {
  fake::FakeApp& app = build();
  const auto id = app.invoke_text("get_config", "{}");
  app.pump();
  EXPECT_EQ(app.replies_for(id), (std::vector<Reply>{{Reply::Kind::error, R"("Command get_config not found")"}}));
}

// The first way out wins: a second request neither sends exit_requested again nor
// changes the code run returns.
TEST_F(FakeShellTest, OnlyTheFirstExitRequestCounts) {
  fake::FakeApp& app = build();
  app.add_step([](fake::FakeApp& loop) {
    loop.request_exit(3);
    loop.request_exit(5);
  });
  auto ran = app.run(nullptr);
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, 3);
  EXPECT_EQ(app.run_events(),
            (std::vector<RunEvent::Kind>{RunEvent::Kind::ready, RunEvent::Kind::exit_requested, RunEvent::Kind::exit}));
}

// Windows whose configuration asks for it are made before the setup step; one
// that cannot be made stops the loop with its error, before setup and ready.
TEST_F(FakeShellTest, TheWindowsMadeAtStartComeBeforeTheSetupStep) {
  std::vector<std::string> seen;
  builder->set_setup([&](App& app) -> Status {
    seen.push_back(app.window("main") ? "setup with main" : "setup without main");
    return {};
  });
  ShellContext context;
  WindowConfig main_window;
  main_window.label = "main";
  WindowConfig later = main_window;
  later.label = "later";
  later.create_at_start = false;
  context.windows = {main_window, later};
  ASSERT_TRUE(builder->build(context));
  fake::FakeApp& app = *shell.app();
  app.add_step([](fake::FakeApp& loop) { loop.request_exit(0); });
  ASSERT_TRUE(app.run([&](App&, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::ready) seen.emplace_back("ready");
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"setup with main", "ready"}));
  EXPECT_EQ(app.window("later"), nullptr);

  fake::FakeShell failing;
  auto failing_builder = failing.create_builder();
  failing_builder->set_setup([&](App&) -> Status {
    seen.emplace_back("setup");
    return {};
  });
  ASSERT_TRUE(failing_builder->build(context));
  failing.app()->fail_create_window = "no web view";
  seen.clear();
  auto ran = failing.app()->run(nullptr);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text, "no web view");
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(failing.app()->run_events().empty());
}

// The guard asked for with no handler still guards; a later copy's command line
// goes to the one handler given.
TEST_F(FakeShellTest, ASecondCopyReachesTheSingleInstanceHandler) {
  std::vector<std::string> got;
  builder->add_single_instance([&](App&, std::vector<std::string> args, std::string folder) {
    got = std::move(args);
    got.push_back(std::move(folder));
  });
  EXPECT_TRUE(builder->manage(std::make_unique<int>(1)));
  EXPECT_FALSE(builder->manage(std::make_unique<int>(2))) << "one value per type";
  fake::FakeApp& app = build();
  app.second_instance({"zorvelin", "--x"}, "/home/a");
  EXPECT_EQ(got, (std::vector<std::string>{"zorvelin", "--x", "/home/a"}));
  ASSERT_NE(app.state<int>(), nullptr);
  EXPECT_EQ(*app.state<int>(), 1);
  EXPECT_EQ(app.state<double>(), nullptr);

  fake::FakeShell unhandled;
  auto unhandled_builder = unhandled.create_builder();
  unhandled_builder->add_single_instance(nullptr);
  ASSERT_TRUE(unhandled_builder->build(ShellContext{}));
  unhandled.app()->second_instance({"zorvelin"}, "/");
}

}  // namespace
}  // namespace zv::shell
