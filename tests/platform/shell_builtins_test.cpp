/*
 * Exercises the commands a page can send to its shell, from the listener table up to the replies.
 * The first test drives the table directly and checks which JSON numbers count as a handler id.
 * The second sends commands through answer_builtin with a fake window, comparing both the reply
 * and the actions logged on that window. Its rows share one listener table, so their order
 * matters: a listen must come before the unlisten that names its id.
 */
#include "platform/shell_builtins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json_value.h"

namespace zv::shell {
namespace {

// The page can call listen and unlisten at will: an unlisten for a name no one
// listens to stores nothing, the last one's going forgets its name, and the
// page's callback ids are kept whole up to the largest integer it can hold.
TEST(EventListenersTest, StoreOnlyWhatIsListenedToAndKeepIdsWhole) {
  EventListeners<int> listeners;
  for (int i = 0; i < 2000; ++i) listeners.unlisten("never-" + std::to_string(i), 1);
  EXPECT_EQ(listeners.event_count(), 0u);
  // This is 2^32 + 1, so an id cut to 32 bits would come back as 1 and fail the check below.
  const std::uint64_t big = 4294967297;
  const std::uint64_t a = listeners.listen("update-download-progress", big, 7);
  const std::uint64_t b = listeners.listen("update-download-progress", kLargestPageInteger, 8);
  ASSERT_NE(listeners.of("update-download-progress"), nullptr);
  // The reference comes from of(), which returns null once the name is forgotten, so everything
  // read through it is read before the unlisten calls.
  const auto& both = *listeners.of("update-download-progress");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].handler, big);
  EXPECT_EQ(both[1].handler, kLargestPageInteger);
  // A trip through double must give the same integer back, since a page's numbers are doubles.
  EXPECT_EQ(static_cast<std::uint64_t>(static_cast<double>(both[1].handler)), kLargestPageInteger);
  // Unlisten takes the id that listen returned, not the page's handler id.
  listeners.unlisten("update-download-progress", a);
  listeners.unlisten("update-download-progress", b);
  EXPECT_EQ(listeners.of("update-download-progress"), nullptr);
  EXPECT_EQ(listeners.event_count(), 0u);

  struct Row {
    json::Value value;
    std::optional<std::uint64_t> id;
  };
  // An id must be a whole, non-negative JSON number no larger than the limit: one past it, a
  // fraction and a numeric string all give nullopt.
  const Row rows[] = {
      {json::Value(std::uint64_t{1}), 1},
      {json::Value(big), big},
      {json::Value(kLargestPageInteger), kLargestPageInteger},
      {json::Value(kLargestPageInteger + 1), std::nullopt},
      {json::Value(std::int64_t{-1}), std::nullopt},
      {json::Value(1.5), std::nullopt},
      {json::Value("1"), std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(page_handler_id(row.value), row.id);
}

// A window that writes down the actions done on it.
struct LoggingWindow {
  std::string label;
  // Not owned: the log must outlive the window.
  std::vector<std::string>* log;
  // The default Status counts as success, which the minimize row below sees as a null result.
  Status minimize() {
    log->push_back("minimize " + label);
    return {};
  }
  void toggle_maximize() { log->push_back("toggle_maximize " + label); }
  void close() { log->push_back("close " + label); }
  void start_dragging() { log->push_back("start_dragging " + label); }
};

// A key given twice keeps its last value.
json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object made;
  for (const auto& [key, value] : members) made.insert_or_assign(key, value);
  return json::Value(std::move(made));
}

// Every shell answers the built-ins through this one policy: the grant first,
// by whole window labels, then what each name does.
TEST(BuiltinCommands, AnswerByTheGrantAndThenByWhatTheNameDoes) {
  ShellContext context;
  context.identifier = "com.zorvelin.apo";
  context.package.name = "澜岑";
  context.package.version = "9.8.7";
  // is_visible is granted although the shell does not support it, so its row gets past the grant
  // and reaches the "not supported" reply; destroy is left out and stops at the grant.
  for (const char* cmd : {"plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:event|listen",
                          "plugin:event|unlisten", "plugin:window|minimize", "plugin:window|toggle_maximize",
                          "plugin:window|internal_toggle_maximize", "plugin:window|close",
                          "plugin:window|start_dragging", "plugin:window|is_visible"}) {
    context.allowed_builtin_commands.emplace(cmd, std::vector<std::string>{"main"});
  }
  // A grant names windows one by one: neither a pattern nor a prefix stands for "main".
  context.allowed_builtin_commands.emplace("plugin:window|set_title", std::vector<std::string>{"*", "mai", "main*"});

  struct Row {
    std::string cmd;
    json::Value args;
    Reply reply;
    std::vector<std::string> log;
  };
  const Reply null{Reply::Kind::result, "null"};
  // The text is quoted but not escaped, so it must hold nothing that JSON would need to escape.
  const auto refused = [](const std::string& text) { return Reply{Reply::Kind::error, "\"" + text + "\""}; };
  // Rows without a label act on the calling window, "main". The first listen gets id 1, which the
  // later unlisten row passes as eventId.
  const Row rows[] = {
      {"plugin:window|set_title",
       object({{"label", json::Value("main")}}),
       refused("Command plugin:window|set_title not allowed by ACL"),
       {}},
      {"plugin:window|destroy",
       json::Value(json::Object{}),
       refused("Command plugin:window|destroy not allowed by ACL"),
       {}},
      {"plugin:app|version", json::Value(), {Reply::Kind::result, "\"9.8.7\""}, {}},
      {"plugin:app|name", json::Value(), {Reply::Kind::result, "\"澜岑\""}, {}},
      {"plugin:app|identifier", json::Value(), {Reply::Kind::result, "\"com.zorvelin.apo\""}, {}},
      {"plugin:event|listen",
       object({{"event", json::Value("update-download-progress")}, {"handler", json::Value(std::uint64_t{5})}}),
       {Reply::Kind::result, "1"},
       {}},
      {"plugin:event|listen",
       object({{"event", json::Value("bad name")}, {"handler", json::Value(std::uint64_t{5})}}),
       refused("invalid args for command plugin:event|listen"),
       {}},
      {"plugin:event|listen",
       object({{"event", json::Value("x")}, {"handler", json::Value(1.5)}}),
       refused("invalid args for command plugin:event|listen"),
       {}},
      {"plugin:event|unlisten",
       object({{"event", json::Value("update-download-progress")}, {"eventId", json::Value(std::uint64_t{1})}}),
       null,
       {}},
      {"plugin:event|unlisten",
       object({{"event", json::Value("x")}}),
       refused("invalid args for command plugin:event|unlisten"),
       {}},
      {"plugin:window|minimize", json::Value(json::Object{}), null, {"minimize main"}},
      {"plugin:window|toggle_maximize", object({{"label", json::Value("main")}}), null, {"toggle_maximize main"}},
      {"plugin:window|internal_toggle_maximize", json::Value(), null, {"toggle_maximize main"}},
      {"plugin:window|close", object({{"label", json::Value("main")}}), null, {"close main"}},
      {"plugin:window|start_dragging", json::Value(), null, {"start_dragging main"}},
      {"plugin:window|close", object({{"label", json::Value("other")}}), refused("window not found"), {}},
      {"plugin:window|is_visible",
       json::Value(),
       refused("Command plugin:window|is_visible is not supported by this shell"),
       {}},
  };
  // Declared outside the loop so that a listener added by one row is still there for a later one.
  EventListeners<int> listeners;
  for (const Row& row : rows) {
    // The log and window are made afresh for each row, so one row's actions cannot show up in
    // another's.
    std::vector<std::string> log;
    LoggingWindow main{"main", &log};
    std::vector<Reply> replies;
    // The lookup knows only "main", so the row labelled "other" gets null and is answered "window
    // not found".
    answer_builtin(
        BuiltinHost<LoggingWindow, int>{context, "main", &listeners, 3,
                                        [&](std::string_view label) { return label == "main" ? &main : nullptr; }},
        row.cmd, row.args, Answer([&](Reply reply) { replies.push_back(std::move(reply)); }));
    // Comparing the whole list demands exactly one reply, given before answer_builtin returns; a
    // missing or second reply fails too.
    EXPECT_EQ(replies, std::vector<Reply>{row.reply}) << row.cmd;
    EXPECT_EQ(log, row.log) << row.cmd;
  }
  // Zero here also shows that the refused listen rows stored nothing, since only the accepted one
  // is undone.
  EXPECT_EQ(listeners.event_count(), 0u);

  // A shell without listeners refuses listen as unsupported, granted or not.
  std::vector<Reply> replies;
  // The context still grants listen to "main", so this refusal comes from the null listener table
  // and not from the grant.
  answer_builtin(BuiltinHost<LoggingWindow, int>{context, "main", nullptr, 0, [](std::string_view) { return nullptr; }},
                 "plugin:event|listen",
                 object({{"event", json::Value("x")}, {"handler", json::Value(std::uint64_t{1})}}),
                 Answer([&](Reply reply) { replies.push_back(std::move(reply)); }));
  EXPECT_EQ(replies, std::vector<Reply>{refused("Command plugin:event|listen is not supported by this shell")});
}

}  // namespace
}  // namespace zv::shell
