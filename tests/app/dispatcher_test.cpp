/*
 * Checks how a command name and its arguments become one reply and at most one body call. Most
 * tests go through the fixture, comparing the reply with the expected JSON text and the call log
 * with the values that should have been bound. One table covers odd names and values, and a
 * second, written by hand, is compared with the dispatcher's own list of commands for keys, order
 * and mode. The last tests build dispatchers directly, to see how they treat an incomplete set of
 * bodies, throwing bodies and unknown names.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dispatcher_fixture.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace zv::app::testing {
namespace {

using shell::Reply;

// ---- Edge cases of matching and binding ---------------------------------------

struct EdgeCase {
  // Becomes part of the test's name with everything but letters and digits turned into
  // underscores, so labels must still differ after that: "device 5" gives device_5 and "device -5"
  // gives device__5.
  const char* label;
  std::string command;
  json::Value arguments;
  Reply reply;
  // The body's call as "<name> <value>|<value>", or "" when the body must not run.
  std::string body_call;
};

std::string describe(const std::optional<BodyCall>& call) {
  if (!call) return "";
  std::string out = call->command;
  for (std::size_t i = 0; i < call->values.size(); ++i) out += (i == 0 ? " " : "|") + call->values[i];
  return out;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class DispatcherEdgeCases : public DispatcherFixture, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(DispatcherEdgeCases, AnswersOnceWithTheExpectedReply) {
  const EdgeCase& c = GetParam();
  EXPECT_EQ(call(c.command, c.arguments), c.reply);
  // GoogleTest makes a new fixture for each case, so the log holds nothing from earlier ones, and
  // a refused command must leave it without an entry.
  EXPECT_EQ(describe(calls->last(c.command)), c.body_call);
}

// An object with no keys. A required key is then reported as missing, while an optional one such
// as `device` binds as absent.
const json::Value kEmpty = object({});

// The rows run from names that match no command exactly, through wrong types and missing keys, to
// binding order. Replies are JSON strings, so quotes inside a message appear escaped. Optional
// keys treat null and absent alike, but a wrong type is still an error. `payload` accepts null as
// a value, and its object is recorded with sorted members: b then a comes back as a then b. In
// email_register both `code` and `password` are bad, and only `code` is named because it is bound
// first.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherEdgeCases,
    ::testing::Values(
        EdgeCase{"capital first letter", "Start_audio_engine", kEmpty,
                 error_reply(R"("Command Start_audio_engine not found")"), ""},
        EdgeCase{"trailing blank", "start_audio_engine ", kEmpty,
                 error_reply(R"("Command start_audio_engine  not found")"), ""},
        EdgeCase{"hyphens", "start-audio-engine", kEmpty, error_reply(R"("Command start-audio-engine not found")"), ""},
        EdgeCase{"prefix of a name", "auth_m", kEmpty, error_reply(R"("Command auth_m not found")"), ""},
        EdgeCase{"longer than the longest", "open_apo_device_selectors", kEmpty,
                 error_reply(R"("Command open_apo_device_selectors not found")"), ""},
        EdgeCase{"empty name", "", kEmpty, error_reply(R"("Command  not found")"), ""},
        EdgeCase{
            "enabled as the string true", "set_autostart", object({{"enabled", "true"}}),
            error_reply(
                R"("invalid args `enabled` for command `set_autostart`: invalid type: string \"true\", expected a boolean")"),
            ""},
        EdgeCase{"enabled null", "set_autostart", object({{"enabled", nullptr}}),
                 error_reply(
                     R"("invalid args `enabled` for command `set_autostart`: invalid type: null, expected a boolean")"),
                 ""},
        EdgeCase{"enabled false", "set_autostart", object({{"enabled", false}}),
                 result_reply(R"("set_autostart reached")"), "set_autostart false"},
        EdgeCase{
            "url missing", "open_update_page", kEmpty,
            error_reply(
                R"("invalid args `url` for command `open_update_page`: command open_update_page missing required key url")"),
            ""},
        EdgeCase{
            "url as a number", "open_update_page", object({{"url", 1.5}}),
            error_reply(
                R"("invalid args `url` for command `open_update_page`: invalid type: floating point `1.5`, expected a string")"),
            ""},
        EdgeCase{
            "arguments not an object", "open_update_page", json::Value(json::Array{json::Value("https://x")}),
            error_reply(
                R"("invalid args `url` for command `open_update_page`: command open_update_page missing required key url")"),
            ""},
        EdgeCase{"extra keys ignored", "open_update_page",
                 object({{"url", "https://a/"}, {"URL", 5}, {"extra", nullptr}}),
                 result_reply(R"("open_update_page reached")"), "open_update_page https://a/"},
        EdgeCase{"device absent", "zorvelin_apo_status", kEmpty, result_reply(R"("zorvelin_apo_status reached")"),
                 "zorvelin_apo_status <none>"},
        EdgeCase{"device null", "zorvelin_apo_status", object({{"device", nullptr}}),
                 result_reply(R"("zorvelin_apo_status reached")"), "zorvelin_apo_status <none>"},
        EdgeCase{
            "device 5", "zorvelin_apo_status", object({{"device", 5}}),
            error_reply(
                R"("invalid args `device` for command `zorvelin_apo_status`: invalid type: integer `5`, expected a string")"),
            ""},
        EdgeCase{
            "device -5", "zorvelin_apo_details", object({{"device", -5}}),
            error_reply(
                R"("invalid args `device` for command `zorvelin_apo_details`: invalid type: integer `-5`, expected a string")"),
            ""},
        EdgeCase{"mode null", "install_zorvelin_apo", object({{"device", "Speakers"}, {"mode", nullptr}}),
                 result_reply(R"("install_zorvelin_apo reached")"), "install_zorvelin_apo Speakers|<none>"},
        EdgeCase{
            "mode bad after a good device", "install_zorvelin_apo", object({{"device", "D"}, {"mode", true}}),
            error_reply(
                R"("invalid args `mode` for command `install_zorvelin_apo`: invalid type: boolean `true`, expected a string")"),
            ""},
        EdgeCase{"payload null", "cloud_save_preset", object({{"token", "t"}, {"name", "n"}, {"payload", nullptr}}),
                 result_reply(R"("cloud_save_preset reached")"), "cloud_save_preset t|n|null"},
        EdgeCase{"payload object", "cloud_save_preset",
                 object({{"token", "t"}, {"name", "n"}, {"payload", object({{"b", 1}, {"a", "x"}})}}),
                 result_reply(R"("cloud_save_preset reached")"), R"(cloud_save_preset t|n|{"a":"x","b":1})"},
        EdgeCase{
            "payload missing", "cloud_save_preset", object({{"token", "t"}, {"name", "n"}}),
            error_reply(
                R"("invalid args `payload` for command `cloud_save_preset`: command cloud_save_preset missing required key payload")"),
            ""},
        EdgeCase{
            "first bad key reported, in binding order", "email_register",
            object({{"password", 1}, {"code", 2}, {"email", "e"}}),
            error_reply(
                R"("invalid args `code` for command `email_register`: invalid type: integer `2`, expected a string")"),
            ""},
        EdgeCase{
            "request missing after app, state and route", "start_audio_engine", kEmpty,
            error_reply(
                R"("invalid args `request` for command `start_audio_engine`: command start_audio_engine missing required key request")"),
            ""},
        EdgeCase{
            "settings null", "set_apo_config", object({{"settings", nullptr}}),
            error_reply(
                R"("invalid args `settings` for command `set_apo_config`: invalid type: null, expected struct ApoConfig")"),
            ""},
        EdgeCase{"settings with an undeclared member", "set_apo_config",
                 object({{"settings", object({{"bypass", true}, {"whatever", nullptr}})}}),
                 result_reply(R"("set_apo_config reached")"), "set_apo_config"},
        EdgeCase{"request refused by its decoder", "start_audio_engine",
                 object({{"request", object({{"captureDevice", "a"}, {"renderDevice", "b"}})}}),
                 error_reply(R"("invalid args `request` for command `start_audio_engine`: missing field `settings`")"),
                 ""},
        EdgeCase{
            "settings missing after state", "update_audio_engine", kEmpty,
            error_reply(
                R"("invalid args `settings` for command `update_audio_engine`: command update_audio_engine missing required key settings")"),
            ""},
        EdgeCase{"bound states are the managed ones", "stop_audio_engine", kEmpty,
                 result_reply(R"("stop_audio_engine reached")"), "stop_audio_engine engine 1 route 2"},
        EdgeCase{
            "token as an array", "auth_me", object({{"token", json::Array{}}}),
            error_reply(R"("invalid args `token` for command `auth_me`: invalid type: sequence, expected a string")"),
            ""}),
    [](const ::testing::TestParamInfo<EdgeCase>& param_info) {
      // GoogleTest accepts only letters, digits and underscores in a parameterized test's name,
      // and requires the names to be unique.
      std::string name;
      // The cast to unsigned char in the loop matters because std::isalnum is undefined for
      // negative values, which a plain char can hold.
      for (char ch : std::string(param_info.param.label))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// Covers a call whose payload is bytes rather than JSON. A command that needs a key must say so in
// its own words instead of calling the key missing, and a command that reads no key must work as
// usual.
TEST_F(DispatcherFixture, BytesPayloadIsRefusedWithItsOwnText) {
  EXPECT_EQ(
      call("set_autostart", nullptr, /*bytes_payload=*/true),
      error_reply(
          R"("invalid args `enabled` for command `set_autostart`: command set_autostart expected a value for key enabled but the IPC call used a bytes payload")"));
  // Commands without JSON arguments do not read the payload at all.
  EXPECT_EQ(call("get_autostart", nullptr, /*bytes_payload=*/true), result_reply(R"("get_autostart reached")"));
}

// Arguments that the strict reader refuses (a lone surrogate the page's JSON
// writer produces, nesting past the budget) are answered with the reader's own
// message, never as a key missing that was sent; no body runs.
TEST_F(DispatcherFixture, UnreadableArgumentsAreAnsweredWithTheReadersMessage) {
  // Builds {"url":[[...]]} with 200 nested arrays. The brackets balance, so the depth is the only
  // thing for the reader to refuse.
  std::string deep = R"({"url":)";
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  deep += "}";
  struct Case {
    std::string command;
    std::string key;
    std::string text;
  };
  // Each key is the first one its command reads from the arguments, and so the one the error
  // names. In the first case `enabled` itself is fine and the fault is in `note`: one bad member
  // makes the whole text unreadable.
  const Case cases[] = {
      {"set_autostart", "enabled", R"({"enabled":true,"note":"\ud800"})"},
      {"open_update_page", "url", deep},
      {"zorvelin_apo_status", "device", R"({"device":"\udc00x"})"},  // an optional key is not "absent" either
      {"start_audio_engine", "request", R"({"request":{"captureDevice":"\ud834"}})"},
  };
  // The expected text is built from what parse_json reports for the same input, so this test
  // follows the reader's wording instead of fixing it here.
  for (const Case& c : cases) {
    const auto reader = json::parse_json(c.text);
    // Guards the case itself: if the reader accepted the text, there would be no error message to
    // compare with.
    ASSERT_FALSE(reader) << c.text;
    std::string expected;
    // The message is encoded as a JSON string, because the reader's text may hold characters that
    // need escaping.
    json::append_string(expected, "invalid args `" + c.key + "` for command `" + c.command + "`: " + reader.error());
    EXPECT_EQ(call_text(c.command, c.text), error_reply(expected)) << c.command;
  }
  // The log covers all four cases together, so one body run by mistake in the loop shows up here.
  EXPECT_TRUE(calls->calls().empty());
  // Commands that read no arguments do not look at the text.
  EXPECT_EQ(call_text("get_autostart", R"({"x":"\ud800"})"), result_reply(R"("get_autostart reached")"));
}

class UnmanagedStates : public DispatcherFixture {
 protected:
  // Commands that use no state work as before. Those that bind one must be refused.
  UnmanagedStates() : DispatcherFixture(/*manage_states=*/false) {}
};

TEST_F(UnmanagedStates, StateBindingNamesTheKeyAndCommand) {
  // This text has no "invalid args" prefix, unlike the errors for keys read from the arguments,
  // because the fault lies in the application's setup and not in the call.
  EXPECT_EQ(
      call("audio_engine_status", kEmpty),
      error_reply(
          R"("state not managed for field `state` on command `audio_engine_status`. You must register the state with the shell (Builder::manage) before using this command")"));
  // The refusal must come before the body, so nothing may have been logged for the command.
  EXPECT_FALSE(calls->last("audio_engine_status"));
}

// With neither state managed, each engine command stops at its first state key:
// `state` is bound before `route` and before any key read from the arguments.
TEST_F(UnmanagedStates, StatesAreBoundBeforeTheArguments) {
  // The empty arguments give start_audio_engine and update_audio_engine a second fault, a missing
  // `request` or `settings`. The reply must still name `state`, which shows which binding comes
  // first.
  for (const char* command : {"start_audio_engine", "stop_audio_engine", "update_audio_engine", "get_audio_spectrum"}) {
    EXPECT_EQ(call(command, kEmpty),
              error_reply(std::string("\"state not managed for field `state` on command `") + command +
                          "`. You must register the state with the shell "
                          "(Builder::manage) before using this command\""))
        << command;
    EXPECT_FALSE(calls->last(command)) << command;
  }
}

// ---- The whole table: keys, binding order and mode ----------------------------

struct Row {
  CommandMode mode;
  // Lists only keys whose absence is an error. zorvelin_apo_status also reads `device`, yet its
  // row is empty, because a call without that key still reaches the body. Managed states are left
  // out too.
  std::vector<std::string> json_keys;  // in binding order
};

// The command table as the page sees it, written out independently of the code.
const std::map<std::string, Row>& expected_table() {
  // Built once, on the first call, and returned by reference. Callers depend on this when they
  // compare find() from one call with end() from another: both iterators must belong to the same
  // map.
  static const std::map<std::string, Row> table{
      {"get_autostart", {CommandMode::sync, {}}},
      {"set_autostart", {CommandMode::sync, {"enabled"}}},
      {"open_update_page", {CommandMode::sync, {"url"}}},
      {"relaunch_elevated", {CommandMode::sync, {}}},
      {"start_audio_engine", {CommandMode::sync, {"request"}}},
      {"stop_audio_engine", {CommandMode::sync, {}}},
      {"audio_engine_status", {CommandMode::sync, {}}},
      {"update_audio_engine", {CommandMode::sync, {"settings"}}},
      {"get_audio_spectrum", {CommandMode::sync, {}}},
      {"list_audio_devices", {CommandMode::sync, {}}},
      {"set_apo_config", {CommandMode::sync, {"settings"}}},
      {"get_apo_spectrum", {CommandMode::sync, {}}},
      {"write_eq_config", {CommandMode::sync, {"payload"}}},
      {"check_equalizer_apo", {CommandMode::sync, {}}},
      {"verify_apo_installation", {CommandMode::sync, {}}},
      {"open_apo_device_selector", {CommandMode::sync, {}}},
      {"launch_device_selector", {CommandMode::async, {}}},
      {"open_installer_location", {CommandMode::sync, {}}},
      {"download_apo_installer", {CommandMode::async, {}}},
      {"zorvelin_apo_status", {CommandMode::async, {}}},
      {"zorvelin_apo_details", {CommandMode::async, {}}},
      {"install_zorvelin_apo", {CommandMode::async, {}}},
      {"uninstall_zorvelin_apo", {CommandMode::async, {}}},
      {"restart_audio_service", {CommandMode::async, {}}},
      {"check_for_updates", {CommandMode::async, {}}},
      {"download_update", {CommandMode::async, {"url"}}},
      {"get_announcements", {CommandMode::async, {}}},
      {"submit_feedback", {CommandMode::async, {"message", "contact", "category"}}},
      {"email_send_code", {CommandMode::async, {"email"}}},
      {"email_register", {CommandMode::async, {"email", "code", "password"}}},
      {"email_login", {CommandMode::async, {"email", "password"}}},
      {"auth_me", {CommandMode::async, {"token"}}},
      {"auth_logout", {CommandMode::async, {"token"}}},
      {"cloud_list_presets", {CommandMode::async, {"token"}}},
      {"cloud_save_preset", {CommandMode::async, {"token", "name", "payload"}}},
      {"cloud_delete_preset", {CommandMode::async, {"token", "id"}}},
  };
  return table;
}

// The five settings without a default.
json::Value engine_settings() {
  // Used on its own as `settings` for update_audio_engine and nested inside the `request` of
  // start_audio_engine, so a member dropped here makes both commands fail to bind.
  return object({{"eqGains", json::Array{json::Value(0), json::Value(1.5)}},
                 {"preampDb", 0},
                 {"bypass", false},
                 {"limiterEnabled", true},
                 {"limiterCeilingDb", -1}});
}

// The value for write_eq_config, whose `payload` is decoded into a request structure, unlike the
// free-form `payload` of cloud_save_preset.
json::Value eq_request() {
  return object({{"enabled", true},
                 {"eq", object({{"kind", "graphic"}, {"bands", json::Array{}}})},
                 {"quickShaping", object({{"gunshot", 0}, {"footsteps", 0}, {"ambience", 0}})}});
}

// A value the key accepts for that command.
json::Value good_value(const std::string& command, const std::string& key) {
  // Goes from special cases to the general one. The order matters for `payload`, which two
  // commands share: write_eq_config must be matched by name before the test on the key alone
  // returns an empty object.
  if (key == "enabled") return true;
  if (command == "start_audio_engine") {
    return object({{"captureDevice", "CABLE Output"}, {"renderDevice", "Headphones"}, {"settings", engine_settings()}});
  }
  if (command == "update_audio_engine") return engine_settings();
  // An empty object is enough here, since this command's settings have no member that must be
  // given.
  if (command == "set_apo_config") return object({});
  if (command == "write_eq_config") return eq_request();
  if (key == "payload") return object({});
  // The remaining keys take strings. Putting the key in the value, as in "token-value", keeps the
  // values of one command distinct.
  return key + "-value";
}

// Writes the JSON string by hand, with its outer quotes. That works because the command names and
// keys hold no character that needs escaping.
std::string missing_key_reply(const std::string& command, const std::string& key) {
  return "\"invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
         key + "\"";
}

// Starting from {}, each answer must name the next required key of the row;
// adding that key moves on to the next, until the body is reached.
TEST_F(DispatcherFixture, EveryCommandBindsItsKeysInTableOrderThenReachesItsBody) {
  // Equal sizes, together with the lookup of each command below, show that neither table has a
  // name the other lacks, provided command_table() lists no name twice. Stops at once on a
  // mismatch, as the loop would only repeat it.
  ASSERT_EQ(command_table().size(), expected_table().size());
  for (const CommandInfo& info : command_table()) {
    const std::string command(info.name);
    SCOPED_TRACE(command);
    auto row = expected_table().find(command);
    // Fatal, because the row is dereferenced on the next line.
    ASSERT_NE(row, expected_table().end());
    EXPECT_EQ(info.mode, row->second.mode);

    // The keys already accepted, growing by one each round. For email_register, {} must name
    // `email`, then {email} names `code`, then {email, code} names `password`, and only all three
    // together reach the body.
    std::vector<std::pair<std::string, json::Value>> given;
    for (const std::string& key : row->second.json_keys) {
      json::Object arguments;
      for (const auto& [k, v] : given) arguments.insert_or_assign(k, v);
      // A key bound out of turn would be named too early here, and one that the table lists but
      // the command does not require would let the body answer instead.
      EXPECT_EQ(call(command, json::Value(arguments)), error_reply(missing_key_reply(command, key)));
      given.emplace_back(key, good_value(command, key));
    }
    json::Object arguments;
    for (const auto& [k, v] : given) arguments.insert_or_assign(k, v);
    // Rows without keys skip the loop and come straight here with {}. For the others this shows
    // that the listed keys are enough and nothing else is required.
    EXPECT_EQ(call(command, json::Value(arguments)), result_reply("\"" + command + " reached\""));
  }
}

// Every group is wired before the first request: a set with one missing is
// refused when the dispatcher is made, naming the group, not at its first command.
TEST(DispatcherConstruction, ASetWithoutAGroupIsRefusedNamingIt) {
  AsyncRuntime runtime(1, 1);
  // Kept intact as the source that each case copies from.
  const CommandBodies whole = recording_bodies(std::make_shared<CallLog>());
  // The control: the full set is accepted, so a refusal below can only come from the group that
  // was dropped.
  EXPECT_NO_THROW(Dispatcher(whole, runtime));
  struct Case {
    const char* group;
    // A plain function pointer is enough, since the lambdas capture nothing and convert to it.
    void (*drop)(CommandBodies&);
  };
  for (const Case& c : {Case{"shell", [](CommandBodies& b) { b.shell.reset(); }},
                        Case{"engine", [](CommandBodies& b) { b.engine.reset(); }},
                        Case{"apo", [](CommandBodies& b) { b.apo.reset(); }},
                        Case{"online", [](CommandBodies& b) { b.online.reset(); }}}) {
    SCOPED_TRACE(c.group);
    // Copied for each case so that exactly one group is missing. Resetting a pointer in the copy
    // leaves `whole` as it was.
    CommandBodies bodies = whole;
    c.drop(bodies);
    try {
      const Dispatcher dispatcher(bodies, runtime);
      // Reached only if the constructor returns. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "made without the group";
    } catch (const std::invalid_argument& error) {
      // Looks for the group's name alone, so the rest of the message can be reworded freely.
      EXPECT_NE(std::string(error.what()).find(c.group), std::string::npos) << error.what();
    }
  }
}

// Synchronous bodies run on the thread that delivered the request, and are
// answered before the dispatcher returns; asynchronous ones run elsewhere.
TEST_F(DispatcherFixture, SyncBodiesRunOnTheDeliveringThreadAsyncOnesOnWorkers) {
  for (const CommandInfo& info : command_table()) {
    const std::string command(info.name);
    SCOPED_TRACE(command);
    json::Object arguments;
    // Gives all required keys at once, so that binding succeeds and the body runs.
    for (const std::string& key : expected_table().at(command).json_keys)
      arguments.insert_or_assign(key, good_value(command, key));
    const std::uint64_t id = app->invoke(command, json::Value(arguments));
    if (info.mode == CommandMode::sync) {
      // A single pump must be enough. Waiting with pump_until would also accept an answer that
      // came later from a worker, which is what this check has to rule out.
      app->pump();
      EXPECT_EQ(app->replies_for(id).size(), 1u) << "answered before dispatch returned";
    }
    // A second invocation, this time waited for whatever the mode, so that the log surely holds a
    // finished call. For an asynchronous command the entry read next may come from either
    // invocation, which does not matter because both must run off this thread.
    call(command, json::Value(arguments));
    auto body = calls->last(command);
    ASSERT_TRUE(body);
    // Comparing the two truth values tests both directions: a synchronous body must have run on
    // this thread, and an asynchronous one must not have.
    EXPECT_EQ(body->thread == std::this_thread::get_id(), info.mode == CommandMode::sync);
  }
}

}  // namespace
}  // namespace zv::app::testing

namespace zv::app::testing {
namespace {

// Throws in the two ways that matter: an exception with a what() text and a value that is no
// std::exception. The other two commands are not called and answer null.
class ThrowingShell final : public ShellCommands {
 public:
  Outcome get_autostart() override { throw std::runtime_error("registry exploded"); }
  // An int carries no message, so a handler for std::exception alone would miss it. The reply
  // falls back to "unknown exception".
  Outcome set_autostart(bool) override { throw 42; }
  Outcome open_update_page(const std::string&) override { return null_result(); }
  Outcome relaunch_elevated(App&) override { return null_result(); }
};

TEST(SyncBodies, AThrowIsAnsweredWithOneErrorNamingTheCommand) {
  AsyncRuntime runtime(1, 1);
  CommandBodies bodies;
  // Only the shell group is set here. The dispatcher refuses a set with a group missing, so
  // with_other_groups has to supply the other three before it is built.
  bodies.shell = std::make_shared<ThrowingShell>();
  const Dispatcher dispatcher(with_other_groups(bodies), runtime);
  struct Case {
    const char* command;
    json::Value arguments;
    const char* reply;
  };
  for (const Case& c :
       {Case{"get_autostart", json::Value(json::Object{}), R"("command get_autostart failed: registry exploded")"},
        Case{"set_autostart", object({{"enabled", true}}), R"("command set_autostart failed: unknown exception")"}}) {
    // Declared before the request, whose answer callback keeps a reference to it. No fake
    // application is involved: the callback stores the reply directly, so there is nothing to
    // pump.
    std::vector<shell::Reply> replies;
    shell::Request request{c.command, c.arguments, false, shell::Origin{},
                           shell::Answer([&replies](shell::Reply reply) { replies.push_back(std::move(reply)); })};
    // True means that the dispatcher took the request. A body that throws does not change that,
    // because the command was known and has been answered.
    EXPECT_TRUE(dispatcher.dispatch_command(request));
    // Comparing the whole list checks the text and also that the throw produced exactly one reply.
    EXPECT_EQ(replies, (std::vector<shell::Reply>{{shell::Reply::Kind::error, c.reply}})) << c.command;
  }
}

TEST(SyncBodies, AnUnknownNameLeavesTheRequestToTheShell) {
  AsyncRuntime runtime(1, 1);
  const Dispatcher dispatcher(recording_bodies(std::make_shared<CallLog>()), runtime);
  std::vector<shell::Reply> replies;
  // A known name with one character added, so a match on the prefix alone would wrongly run
  // get_autostart.
  shell::Request request{"get_autostart2", json::Value(json::Object{}), false, shell::Origin{},
                         shell::Answer([&replies](shell::Reply reply) { replies.push_back(std::move(reply)); })};
  // False hands the request back to the caller, and the checks that follow show that it comes back
  // unused.
  EXPECT_FALSE(dispatcher.dispatch_command(request));
  EXPECT_TRUE(request.answer.pending()) << "still the shell's to answer";
  // The name must not have been moved out during the lookup, since the shell still needs it for
  // its own message.
  EXPECT_EQ(request.name, "get_autostart2");
  // Plays the shell's part. The rejection gets through only because the answer is still open.
  request.answer.reject("\"Command get_autostart2 not found\"");
  // One reply, the one just sent, so the dispatcher added none of its own.
  EXPECT_EQ(replies.size(), 1u);
}

}  // namespace
}  // namespace zv::app::testing
