/*
 * Decodes the latest-version and announcement bodies and writes the JSON forms built from such
 * records. Successful decodes are compared as whole records, and failing ones by exact message,
 * line and column. Two small helpers reduce a decode to its message, one for each decoder, so the
 * fault tables can hold plain strings. Other cases separate values that are decoded from values
 * that are skipped, since skipping has no depth or range limit but still demands valid syntax.
 */
#include "records/web_version.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

// Tied to the latest-version body; announcements_fault does the same for announcements. Success
// gives "<ok>", which matches no expected fault.
std::string fault_of(std::string_view body) {
  auto r = decode_latest_version(body);
  return r ? std::string("<ok>") : r.error();
}

std::string announcements_fault(std::string_view body) {
  auto r = decode_announcements(body);
  return r ? std::string("<ok>") : r.error();
}

TEST(WebVersionRecords, VersionBodies) {
  // Only version is required: absent notes and url become empty strings.
  auto only_version = decode_latest_version(R"({"latest":{"version":"0.3.5"}})");
  ASSERT_TRUE(only_version) << only_version.error();
  EXPECT_EQ(only_version->latest, (LatestVersion{"0.3.5", "", ""}));

  auto full = decode_latest_version(
      " {\"extra\":[{\"deep\":[1,2,{\"x\":null}]}],\r\n\t\"latest\":{\"url\":\"https://dl/\\u6F9C.exe\","
      "\"notes\":\"  line1\\nline2 \",\"version\":\"1.0\",\"Version\":5}} \n");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->latest, (LatestVersion{"1.0", "  line1\nline2 ", "https://dl/澜.exe"}));

  // An array may stop early when the remaining fields have defaults, so one element is enough
  // here.
  auto nested_array = decode_latest_version(R"([["2.0"]])");
  ASSERT_TRUE(nested_array) << nested_array.error();
  EXPECT_EQ(nested_array->latest, (LatestVersion{"2.0", "", ""}));
  auto all_three = decode_latest_version(R"([["2.0","n","u"]])");
  ASSERT_TRUE(all_three);
  EXPECT_EQ(all_three->latest, (LatestVersion{"2.0", "n", "u"}));
}

TEST(WebVersionRecords, VersionFaults) {
  struct Case {
    std::string body;
    const char* fault;
  };
  // Columns count bytes consumed on the current line, so a newline resets them to 0, as in the
  // second row. A scalar of the wrong type is reported at its last byte, but a map is reported
  // before its brace is read: column 21 is the colon in {"latest":{"version":{"a":1}}}. An array
  // with too many elements gives "trailing characters" at the first extra one, not a length fault.
  // Syntax faults inside skipped fields, such as tru, still fail the whole body.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"null", "invalid type: null, expected struct LatestVersionPayload at line 1 column 4"},
      {"\"1.0\"", "invalid type: string \"1.0\", expected struct LatestVersionPayload at line 1 column 5"},
      {"<!DOCTYPE html>", "expected value at line 1 column 1"},
      {R"({"latest":5})", "invalid type: integer `5`, expected struct LatestVersion at line 1 column 11"},
      {R"({"latest":[]})", "invalid length 0, expected struct LatestVersion with 3 elements at line 1 column 12"},
      {R"({"latest":{"version":"1","notes":null}})", "invalid type: null, expected a string at line 1 column 37"},
      {R"({"latest":{"version":"1","url":7.50}})",
       "invalid type: floating point `7.5`, expected a string at line 1 column 35"},
      {R"({"latest":{"version":{"a":1}}})", "invalid type: map, expected a string at line 1 column 21"},
      {"{\"latest\":{\"version\":\"a\nb\"}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({"latest":{"version":"1"},"latest":5})", "duplicate field `latest` at line 1 column 34"},
      {R"({"latest":{"version":"1","version":"1"}})", "duplicate field `version` at line 1 column 34"},
      {R"({"latest":{"notes":""}})", "missing field `version` at line 1 column 22"},
      {R"({"Latest":{"version":"1"}})", "missing field `latest` at line 1 column 26"},
      {"[]", "invalid length 0, expected struct LatestVersionPayload with 1 element at line 1 column 2"},
      {R"([["1"],1])", "trailing characters at line 1 column 8"},
      {R"([["1","n","u","x"]])", "trailing characters at line 1 column 15"},
      {R"([["1"],])", "trailing comma at line 1 column 8"},
      {R"([["1"])", "EOF while parsing a list at line 1 column 6"},
      {R"([["1"] x])", "expected `,` or `]` at line 1 column 8"},
      {R"({"latest":{"version":"1"}} {})", "trailing characters at line 1 column 28"},
      {R"({"latest":{"version":"1"})", "EOF while parsing an object at line 1 column 25"},
      {R"({"latest":{"version":"1"},})", "trailing comma at line 1 column 27"},
      {R"({"latest" {"version":"1"}})", "expected `:` at line 1 column 11"},
      {R"({latest:1})", "key must be a string at line 1 column 2"},
      {R"({"x":tru,"latest":{"version":"1"}})", "expected ident at line 1 column 9"},
      {R"({"x":[1,2,]})", "trailing comma at line 1 column 11"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fault_of(c.body), c.fault) << c.body;
  }
}

TEST(WebVersionRecords, SkippedValuesNestWithoutLimit) {
  // 500 levels would break the recursion limit if the value were decoded as a preset payload, but
  // skipping builds no value and applies no such limit.
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  auto skipped = decode_latest_version(R"({"extra":)" + deep + R"(,"latest":{"version":"1"}})");
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->latest.version, "1");

  // A skipped number only has to be well-formed, however large it is.
  auto huge = decode_latest_version(R"({"size":1e400,"latest":{"version":"1","x":[-1e99999]}})");
  ASSERT_TRUE(huge) << huge.error();
  EXPECT_EQ(huge->latest.version, "1");
  // The exponent has no digits, so the fault falls on the comma at column 11, even though the
  // field is unknown.
  EXPECT_EQ(fault_of(R"({"size":1e,"latest":{"version":"1"}})"), "invalid number at line 1 column 11");

  // 1048576 open brackets must end in an ordinary EOF fault. A skip that recursed once per bracket
  // would risk exhausting the stack.
  const std::string megabyte(1 << 20, '[');
  // The text before the brackets is 30 bytes, so the end of input is at column 30 + 1048576 =
  // 1048606.
  EXPECT_EQ(fault_of(R"({"latest":{"version":"1"},"x":)" + megabyte),
            "EOF while parsing a list at line 1 column " + std::to_string(30 + megabyte.size()));
}

TEST(WebVersionRecords, AnnouncementBodies) {
  auto empty = decode_announcements(R"({"announcements":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->announcements.empty());
  EXPECT_EQ(serialize_announcement_list(empty->announcements), "[]");

  // Object and array entries can be mixed in one list. The unknown "total" after the list and the
  // trailing blank lines are accepted.
  auto two = decode_announcements(
      R"({"announcements":[{"id":"1","title":"维护","body":"b","level":"warn","createdAt":"2026-01-01T00:00:00Z"},)"
      R"(["2","t","","","x"]],"total":2})"
      "\n  \n");
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->announcements.size(), 2u);
  EXPECT_EQ(two->announcements[0], (Announcement{"1", "维护", "b", "warn", "2026-01-01T00:00:00Z"}));
  EXPECT_EQ(two->announcements[1], (Announcement{"2", "t", "", "", "x"}));

  struct Case {
    std::string body;
    const char* fault;
  };
  // All five announcement fields are required, so a two-element array is a length fault here,
  // unlike the short array accepted for the latest version. Text after the body is rejected even
  // on a new line, where the column restarts at 1.
  const Case cases[] = {
      {R"({"announcements":[]} x)", "trailing characters at line 1 column 22"},
      {"{\"announcements\":[]}\n{}", "trailing characters at line 2 column 1"},
      {R"({"announcements":[{"id":"1","title":"t","body":"b","level":"info"}]})",
       "missing field `createdAt` at line 1 column 66"},
      {R"({"announcements":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"announcements":{}})", "invalid type: map, expected a sequence at line 1 column 17"},
      {R"({"announcements":[5]})", "invalid type: integer `5`, expected struct Announcement at line 1 column 19"},
      {R"({"announcements":[["1","t"]]})",
       "invalid length 2, expected struct Announcement with 5 elements at line 1 column 27"},
      {R"({})", "missing field `announcements` at line 1 column 2"},
      {R"({"announcements":[],"announcements":[]})", "duplicate field `announcements` at line 1 column 35"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(announcements_fault(c.body), c.fault) << c.body;
  }
}

TEST(WebVersionRecords, PageFormGoldens) {
  // Absent optional values are written as null, not left out, so all five keys appear in both
  // cases.
  EXPECT_EQ(serialize_update_info({"0.3.9", std::nullopt, false, "已是最新版本", std::nullopt}),
            R"({"currentVersion":"0.3.9","latestVersion":null,"available":false,"message":"已是最新版本","url":null})");
  EXPECT_EQ(serialize_update_info({"0.3.9", "0.4.0", true, "发现新版本 0.4.0", "https://dl.example/Zorvelin.exe"}),
            R"({"currentVersion":"0.3.9","latestVersion":"0.4.0","available":true,"message":"发现新版本 0.4.0",)"
            R"("url":"https://dl.example/Zorvelin.exe"})");

  std::string out;
  serialize_announcement({"a/1", "say \"hi\"\tnow\x1f 澜岑/", "l1\nl2\r\b\f", "info", "t"}, out);
  EXPECT_EQ(out, R"({"id":"a/1","title":"say \"hi\"\tnow\u001f 澜岑/","body":"l1\nl2\r\b\f",)"
                 R"("level":"info","createdAt":"t"})");
  EXPECT_EQ(serialize_announcement_list({{"1", "a", "b", "c", "d"}, {"2", "e", "f", "g", "h"}}),
            R"([{"id":"1","title":"a","body":"b","level":"c","createdAt":"d"},)"
            R"({"id":"2","title":"e","body":"f","level":"g","createdAt":"h"}])");
}

}  // namespace
}  // namespace zv
