/*
 * Drives commands through a fake application and checks that each call gets exactly one reply. The
 * constructor wires recording bodies into a dispatcher and installs that as the application's
 * handler. A test then uses call() or call_text(), which invoke, pump until answered and return
 * the reply, and looks in the shared call log to see what the body received.
 */
#pragma once
// A FakeApp whose command handler is a dispatcher over recording bodies.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/async_runtime.h"
#include "app/dispatcher.h"
#include "platform/fake/shell/fake_shell.h"
#include "recording_bodies.h"
#include "reply_print.h"

namespace zv::app::testing {

inline json::Value object(std::initializer_list<std::pair<std::string, json::Value>> members) {
  std::vector<json::Member> list;
  for (const auto& member : members) list.emplace_back(member.first, member.second);
  return json::Value(json::Object::from_members(std::move(list)));
}

class DispatcherFixture : public ::testing::Test {
 protected:
  // Passing false leaves both states unregistered, for tests of commands that bind them.
  explicit DispatcherFixture(bool manage_states = true) {
    shell::fake::Registrations registrations;
    const CommandBodies bodies = recording_bodies(calls);
    if (manage_states) {
      // States are looked up by type, so each is stored under its own typeid.
      registrations.states.emplace(typeid(TestEngineState), std::make_shared<TestEngineState>());
      registrations.states.emplace(typeid(TestRouteState), std::make_shared<TestRouteState>());
    }
    dispatcher = std::make_shared<const Dispatcher>(bodies, runtime);
    registrations.command_handler = handle_invoke(dispatcher);
    app = std::make_unique<shell::fake::FakeApp>(shell::ShellContext{}, std::move(registrations), shell_log);
  }

  // Calls the command and waits for its answer; exactly one must arrive.
  shell::Reply call(std::string name, json::Value arguments, bool bytes_payload = false) {
    const std::uint64_t id = app->invoke(std::move(name), std::move(arguments), bytes_payload);
    EXPECT_TRUE(app->pump_until([&] { return !app->replies_for(id).empty(); }));
    std::vector<shell::Reply> replies = app->replies_for(id);
    EXPECT_EQ(replies.size(), 1u);
    // The checks above do not stop the function, so an empty list must not reach front(). The
    // placeholder is not valid JSON and matches no expected reply.
    return replies.empty() ? shell::Reply{shell::Reply::Kind::error, "<no answer>"} : replies.front();
  }

  // The same with the arguments as the page's JSON text.
  shell::Reply call_text(std::string name, std::string_view arguments_json) {
    const std::uint64_t id = app->invoke_text(std::move(name), arguments_json);
    EXPECT_TRUE(app->pump_until([&] { return !app->replies_for(id).empty(); }));
    std::vector<shell::Reply> replies = app->replies_for(id);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? shell::Reply{shell::Reply::Kind::error, "<no answer>"} : replies.front();
  }

  std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
  std::vector<std::string> shell_log;
  // The application outlives the run time, whose tasks answer into it.
  std::unique_ptr<shell::fake::FakeApp> app;
  // Already built when the constructor body hands it to the dispatcher, because members are
  // initialized first.
  AsyncRuntime runtime{2, 2};
  std::shared_ptr<const Dispatcher> dispatcher;
};

// The text is the reply's JSON as sent, so a string needs its own quotes inside it.
inline shell::Reply error_reply(std::string json) { return shell::Reply{shell::Reply::Kind::error, std::move(json)}; }
inline shell::Reply result_reply(std::string json) { return shell::Reply{shell::Reply::Kind::result, std::move(json)}; }

}  // namespace zv::app::testing
