/*
 * Decodes account and cloud preset bodies, compares the resulting records, and writes them back to
 * compact JSON. Failing bodies are checked by their full message, including line and column, so a
 * change in when the decoder notices a fault shows up here. Records may arrive as objects or as
 * arrays in field order, and the tests use both. Preset payloads are kept as free JSON values,
 * which is why their numbers, key order and nesting depth get separate cases.
 */
#include "records/web_account.h"

#include <gtest/gtest.h>

#include <string>

#include "records/json_writer.h"

namespace zv {
namespace {

// Folds either outcome into one string, so a decode that wrongly succeeds shows up as "<ok>"
// instead of reading an error that is not there.
template <class R>
std::string fault_of(const R& decoded) {
  return decoded ? std::string("<ok>") : decoded.error();
}

constexpr const char* kUser = R"({"id":"u1","email":"a@b.c","createdAt":"2026-01-01"})";

// The payload is pasted in raw, so callers can pass any JSON or a broken fragment. It starts at
// column 48: columns count bytes, and the two characters of the name take six.
std::string preset_body(const std::string& payload) {
  return R"({"preset":{"id":"p1","name":"竞技","payload":)" + payload + R"(,"createdAt":"c","updatedAt":"u"}})";
}

TEST(WebAccountRecords, SessionAndMe) {
  // The unknown "extra" field is skipped together with its nested value.
  auto session = decode_auth_session(std::string(R"({"extra":{"a":[1]},"token":"tok","user":)") + kUser + "}");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(*session, (AuthSession{"tok", {"u1", "a@b.c", "2026-01-01"}}));
  EXPECT_EQ(serialize_auth_session(*session),
            R"({"token":"tok","user":{"id":"u1","email":"a@b.c","createdAt":"2026-01-01"}})");

  // This body is 8 + 52 + 1 = 61 bytes long. A missing field is noticed only at the closing brace,
  // hence column 61 below.
  const std::string only_user = std::string(R"({"user":)") + kUser + "}";
  EXPECT_EQ(fault_of(decode_auth_session(only_user)), "missing field `token` at line 1 column 61");
  auto me = decode_me(only_user);
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->user.email, "a@b.c");

  // In array form the position picks the field, here token then user, and within user id, email,
  // createdAt.
  auto positional = decode_auth_session(R"(["t",["1","e","c"]])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->user, (AuthUser{"1", "e", "c"}));

  std::string out;
  serialize_auth_user(me->user, out);
  EXPECT_EQ(out, R"({"id":"u1","email":"a@b.c","createdAt":"2026-01-01"})");
}

TEST(WebAccountRecords, AccountFaults) {
  struct Case {
    std::string fault;
    const char* expected;
  };
  // Scalar type faults point at the last byte of the value, so the null in the first row ends at
  // column 24. Missing fields and short arrays point at the closing bracket of the record
  // concerned, which may be an inner one.
  const Case cases[] = {
      {fault_of(decode_auth_session(R"({"token":"t","user":null})")),
       "invalid type: null, expected struct AuthUser at line 1 column 24"},
      {fault_of(decode_auth_session(R"({"token":null})")), "invalid type: null, expected a string at line 1 column 13"},
      {fault_of(decode_auth_session(R"({"token":"t"})")), "missing field `user` at line 1 column 13"},
      {fault_of(decode_auth_session(R"({"token":"t","user":{"id":"1","email":"e"}})")),
       "missing field `createdAt` at line 1 column 42"},
      {fault_of(decode_auth_session(R"(["t"])")),
       "invalid length 1, expected struct AuthSession with 2 elements at line 1 column 5"},
      {fault_of(decode_auth_session(R"(["t",["1","e"]])")),
       "invalid length 2, expected struct AuthUser with 3 elements at line 1 column 14"},
      {fault_of(decode_auth_session("5")), "invalid type: integer `5`, expected struct AuthSession at line 1 column 1"},
      {fault_of(decode_me("{}")), "missing field `user` at line 1 column 2"},
      {fault_of(decode_me("[]")), "invalid length 0, expected struct Me with 1 element at line 1 column 2"},
      {fault_of(decode_me(R"({"user":"u"})")),
       "invalid type: string \"u\", expected struct AuthUser at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fault, c.expected);
}

TEST(WebAccountRecords, SavedPreset) {
  // Inside a payload the last duplicate key wins and keys come out sorted, whereas a duplicate
  // record field is a fault. The token -0 is kept as a float, since an integer would lose its
  // sign.
  auto saved = decode_saved_preset(preset_body(R"({"b":1,"a":2,"a":3,"n":[2.50,3.0,-0,-5]})"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(
      serialize_saved_preset(saved->preset),
      R"({"id":"p1","name":"竞技","payload":{"a":3,"b":1,"n":[2.5,3.0,-0.0,-5]},"createdAt":"c","updatedAt":"u"})");

  // A payload of null counts as present; the field is reported missing only when its key is
  // absent.
  auto null_payload = decode_saved_preset(preset_body("null"));
  ASSERT_TRUE(null_payload) << null_payload.error();
  EXPECT_TRUE(null_payload->preset.payload.is_null());
  EXPECT_EQ(serialize_saved_preset(null_payload->preset),
            R"({"id":"p1","name":"竞技","payload":null,"createdAt":"c","updatedAt":"u"})");

  // The first number is the largest unsigned 64-bit integer and stays exact. The next is one
  // larger, fits no integer type and becomes a double.
  auto numbers = decode_saved_preset(preset_body("[18446744073709551615,18446744073709551616,1e16,1.5e-7]"));
  ASSERT_TRUE(numbers) << numbers.error();
  EXPECT_EQ(json::write_compact_json(numbers->preset.payload),
            "[18446744073709551615,1.8446744073709552e19,1e16,1.5e-7]");

  auto skipped = decode_saved_preset(
      R"({"preset":{"id":"p","owner":{"x":[[[]]]},"name":"n","payload":"s","createdAt":"c","updatedAt":"u"}})");
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->preset.payload, json::Value("s"));

  const std::string no_payload = R"({"preset":{"id":"p","name":"n","createdAt":"c","updatedAt":"u"}})";
  EXPECT_EQ(fault_of(decode_saved_preset(no_payload)), "missing field `payload` at line 1 column 63");
  // A kept payload number must fit a double. The payload starts at column 48, so the five bytes of
  // 1e400 end at 52.
  EXPECT_EQ(fault_of(decode_saved_preset(preset_body("1e400"))), "number out of range at line 1 column 52");
  EXPECT_EQ(fault_of(decode_saved_preset(preset_body("[1,]"))), "trailing comma at line 1 column 51");
  // The literal breaks off at the comma after "nul", bytes 48 to 50, so the fault lands on 51.
  EXPECT_EQ(fault_of(decode_saved_preset(preset_body("nul"))), "expected ident at line 1 column 51");
  EXPECT_EQ(fault_of(decode_saved_preset(R"({"preset":{"id":"p","name":"n","payload":)")),
            "EOF while parsing a value at line 1 column 41");
  EXPECT_EQ(fault_of(decode_saved_preset("{}")), "missing field `preset` at line 1 column 2");
  EXPECT_EQ(fault_of(decode_saved_preset(R"({"preset":null})")),
            "invalid type: null, expected struct CloudPreset at line 1 column 14");
  EXPECT_EQ(fault_of(decode_saved_preset("true")),
            "invalid type: boolean `true`, expected struct Payload at line 1 column 4");
  EXPECT_EQ(fault_of(decode_saved_preset(R"([["p","n",{},"c"]])")),
            "invalid length 4, expected struct CloudPreset with 5 elements at line 1 column 17");
}

TEST(WebAccountRecords, PayloadNestingCountsAgainstTheWholeBody) {
  const std::string prefix = R"({"preset":{"id":"1","name":"n","payload":)";
  auto nested_body = [&](int depth) {
    return prefix + std::string(depth, '[') + std::string(depth, ']') + R"(,"createdAt":"c","updatedAt":"u"}})";
  };
  // The body and preset objects already use two levels, so 125 arrays make 127 and pass, while the
  // 126th bracket opens level 128 and fails.
  EXPECT_TRUE(decode_saved_preset(nested_body(125)));
  EXPECT_EQ(fault_of(decode_saved_preset(nested_body(126))),
            "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 126));

  const std::string list_prefix = R"({"presets":[{"id":"1","name":"n","payload":)";
  auto list_body = [&](int depth) {
    std::string objects;
    // Each level adds five bytes, so the 125th brace sits 5 * 124 + 1 bytes past the prefix.
    for (int i = 0; i < depth; ++i) objects += "{\"k\":";
    return list_prefix + objects + "0" + std::string(depth, '}') + R"(,"createdAt":"c","updatedAt":"u"}]})";
  };
  // The list array adds a third outer level, leaving room for 124 in the payload instead of 125.
  EXPECT_TRUE(decode_preset_list(list_body(124)));
  EXPECT_EQ(fault_of(decode_preset_list(list_body(125))),
            "recursion limit exceeded at line 1 column " + std::to_string(list_prefix.size() + 5 * 124 + 1));
}

TEST(WebAccountRecords, PresetList) {
  auto empty = decode_preset_list(R"({"presets":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->presets.empty());
  EXPECT_EQ(serialize_cloud_preset_list(empty->presets), "[]");

  // One preset is an array and the other an object with its fields reversed; both are written in
  // the same fixed order.
  auto two = decode_preset_list(
      R"({"presets":[["1","a",{"z":[true,false]},"c1","u1"],{"updatedAt":"u2","createdAt":"c2","payload":"x","name":"b","id":"2"}]})");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(serialize_cloud_preset_list(two->presets),
            R"([{"id":"1","name":"a","payload":{"z":[true,false]},"createdAt":"c1","updatedAt":"u1"},)"
            R"({"id":"2","name":"b","payload":"x","createdAt":"c2","updatedAt":"u2"}])");

  EXPECT_EQ(fault_of(decode_preset_list(R"({"presets":null})")),
            "invalid type: null, expected a sequence at line 1 column 15");
  // The duplicate is reported at the end of the second key, before its value is read.
  EXPECT_EQ(fault_of(decode_preset_list(R"({"presets":[],"presets":[]})")),
            "duplicate field `presets` at line 1 column 23");
  // Several fields are missing here, but just the first in field order is named.
  EXPECT_EQ(fault_of(decode_preset_list(R"({"presets":[{"id":"1"}]})")), "missing field `name` at line 1 column 22");
  EXPECT_EQ(fault_of(decode_preset_list(R"({"presets":[{"id":"1","id":"2"}]})")),
            "duplicate field `id` at line 1 column 26");
}

}  // namespace
}  // namespace zv
