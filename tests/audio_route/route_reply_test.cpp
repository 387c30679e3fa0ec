/*
 * Runs the reply parser over a table of replies of the form key|id|name, comparing either the
 * parsed id and name or the exact error text.
 */
#include "audio_route/route_reply.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

struct ReplyCase {
  const char* key;
  const char* reply;
  const char* id;       // null when the parse fails
  const char* outcome;  // the name on success, else the error text
};

// Just the first two bars separate fields, so a name may contain more of them. Empty fields are
// accepted when their bars are present. The key is compared with case and before the fields:
// "NOT_FOUND" is an unexpected result, not a missing id.
const ReplyCase kReplyCases[] = {
    {"CURRENT", "CURRENT|{0.0.0.00000000}.{4f1c}|Speakers (Realtek)", "{0.0.0.00000000}.{4f1c}", "Speakers (Realtek)"},
    {"FOUND", "FOUND|cable|CABLE Input | second | third", "cable", "CABLE Input | second | third"},
    {"CURRENT", "CURRENT||", "", ""},
    {"CURRENT", "CURRENT", nullptr, "音频路由助手没有返回设备 ID"},
    {"CURRENT", "CURRENT|only-an-id", nullptr, "音频路由助手没有返回设备名称"},
    {"CURRENT", "current|id|name", nullptr, "音频路由助手返回了意外结果：current|id|name"},
    {"CURRENT", "FOUND|id|name", nullptr, "音频路由助手返回了意外结果：FOUND|id|name"},
    {"FOUND", "NOT_FOUND", nullptr, "音频路由助手返回了意外结果：NOT_FOUND"},
    {"CURRENT", "", nullptr, "音频路由助手返回了意外结果："},
};

TEST(RouteReply, ParsesKeyIdAndName) {
  for (const auto& c : kReplyCases) {
    SCOPED_TRACE(c.reply);
    auto parsed = parse_route_reply(c.key, c.reply);
    if (c.id == nullptr) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.outcome);
    } else {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->id, c.id);
      EXPECT_EQ(parsed->name, c.outcome);
    }
  }
}

}  // namespace
}  // namespace zv
