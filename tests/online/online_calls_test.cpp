// The outcome table of every API command: a client that cannot be built, a
// failed send, 401, another status, a body that cannot be read, one that does
// not decode, and success, each with its exact answer.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app_version.h"
#include "online/announcements.h"
#include "online/cloud_presets.h"
#include "online/current_account.h"
#include "online/email_account.h"
#include "online/feedback.h"
#include "online/update_check.h"
#include "records/json_reader.h"
#include "scripted_exchange.h"

namespace zv::online::testing {
namespace {

// Wraps a JSON text in the result type that a settled call returns, so a table row can state its
// expected answer next to its script.
CallResult ok(std::string json) { return json_answer(std::move(json)); }
// The failing counterpart of ok: the message is the whole error text, prefix included, and is
// compared character by character.
CallResult err(std::string message) { return call_failed(message); }

// One row of an outcome table: a call, what the scripted exchange does with it, and what must come
// out. The suites below share this type, so one test body serves them all.
struct Case {
  const char* label;
  // A function instead of a finished call, so the request is built inside the running test and
  // many rows can name the same maker.
  std::function<ApiCall()> make;
  Script script;
  // The value side holds the JSON text of a success, the error side the message of a failure. The
  // test compares the side as well as the text.
  CallResult answer;
  // True when the body has to be fetched once. False is a claim of its own: the answer must come
  // from the send result or the status, with the body left alone.
  bool body_read;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes instead of its label.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class OnlineCallTable : public ::testing::TestWithParam<Case> {};

TEST_P(OnlineCallTable, AnswersExactly) {
  const Case& c = GetParam();
  ScriptedExchange exchange(c.script);
  // settle drives the call through the exchange to its final result. The exchange keeps its counts
  // afterwards, which the last two checks read.
  const CallResult answer = settle(c.make(), exchange);
  // The next check compares texts alone, so this one is needed to tell a success from a failure
  // that happens to carry the same text.
  ASSERT_EQ(answer.has_value(), c.answer.has_value()) << (answer ? *answer : answer.error());
  EXPECT_EQ(answer ? *answer : answer.error(), c.answer ? *c.answer : c.answer.error());
  // One request even in the rows where the client cannot be built or the send fails: the exchange
  // records the attempt, and a call that tried again would show up as two.
  EXPECT_EQ(exchange.sent.size(), 1u);
  // An exact count, so a second read of the same body fails the row just as an unwanted first one
  // does.
  EXPECT_EQ(exchange.reads, c.body_read ? 1 : 0);
}

// Carries no address, unlike the two texts below, so the rows that use it show the bare message
// behind the command's prefix.
const std::string kBuilder = "builder error";
// The path includes the query. The tables put the result both into the script and behind the
// expected prefix, which proves that the call passes the client's text on unchanged.
std::string send_error(std::string_view path) {
  return "error sending request for url (https://api.zorvelin.com" + std::string(path) + ")";
}
// The same idea for a failure after the status has arrived, while the body is being fetched.
std::string body_error(std::string_view path) {
  return "request or response body error for url (https://api.zorvelin.com" + std::string(path) + ")";
}

// Used here for the error texts alone. That the call really asks for this path is checked in
// MethodsAddressesTokensAndBodies.
const char* kVersionPath = "/api/version/latest?channel=stable&platform=windows-x64";
// A success in form: a failed check is told to the user through the message, with latestVersion
// null and available false, and not as a command error.
const std::string kUnreachable = test::versioned(
    R"({"currentVersion":"@VERSION@","latestVersion":null,"available":false,"message":"当前版本 @VERSION@。更新服务器暂时不可用。","url":null})");

ApiCall updates() { return check_for_updates_call(); }

// Trouble before a success status gives the unreachable answer; once the status is 2xx, reading
// and decoding failures become errors with prefixes of their own. Columns count from 1 to the last
// byte consumed: in the null notes row the null ends at byte 37. Versions are compared as plain
// text, so one leading blank already makes a version new. That row's message has two blanks, one
// from the wording and one from the version, and nothing after the colon because notes are
// missing. Notes lose outer white space, U+3000 included, but keep inner line breaks, and an empty
// url becomes null.
INSTANTIATE_TEST_SUITE_P(
    UpdateCheck, OnlineCallTable,
    ::testing::Values(
        Case{"builder", updates, send_fails(kBuilder), ok(kUnreachable), false},
        Case{"send", updates, send_fails(send_error(kVersionPath)), ok(kUnreachable), false},
        Case{"401", updates, sent_status(401, R"({"latest":{"version":"9"}})"), ok(kUnreachable), false},
        Case{"503", updates, sent_status(503), ok(kUnreachable), false},
        Case{"300", updates, sent_status(300), ok(kUnreachable), false},
        Case{"read", updates, read_fails(200, body_error(kVersionPath)),
             err("读取更新信息失败：" + body_error(kVersionPath)), true},
        Case{"empty object", updates, sent_status(200, "{}"),
             err("解析更新信息失败：missing field `latest` at line 1 column 2"), true},
        Case{"notes null", updates, sent_status(200, R"({"latest":{"version":"1","notes":null}})"),
             err("解析更新信息失败：invalid type: null, expected a string at line 1 column 37"), true},
        Case{
            "same version", updates, sent_status(299, test::versioned(R"({"latest":{"version":"@VERSION@"}})")),
            ok(test::versioned(
                R"({"currentVersion":"@VERSION@","latestVersion":"@VERSION@","available":false,"message":"当前版本 @VERSION@ 已是最新版本。","url":null})")),
            true},
        Case{
            "older version with notes trimmed", updates,
            sent_status(200,
                        "{\"x\":1,\"latest\":{\"version\":\"0.3.3\",\"notes\":\"\\u3000 a\\nb "
                        "\\n\",\"url\":\"https://download.zorvelin.com/u.exe\",\"y\":[]}}\n"),
            ok(test::versioned(
                R"({"currentVersion":"@VERSION@","latestVersion":"0.3.3","available":true,"message":"发现新版本 0.3.3：a\nb","url":"https://download.zorvelin.com/u.exe"})")),
            true},
        Case{
            "a blank before the version, empty url", updates,
            sent_status(200, test::versioned(R"({"latest":{"version":" @VERSION@","url":""}})")),
            ok(test::versioned(
                R"({"currentVersion":"@VERSION@","latestVersion":" @VERSION@","available":true,"message":"发现新版本  @VERSION@：","url":null})")),
            true}));

ApiCall announcements() { return get_announcements_call(); }
// Appears in the scripted and expected error texts; the request's own address is checked
// separately further down.
const char* kAnnPath = "/api/announcements?limit=10";

// Unlike the update check, a client or send failure is an error here, while a refusing status, 401
// included, gives an empty list without reading the body. A missing field is reported at the
// closing brace, so the twelve bytes of the items row give column 12, after the unknown key was
// skipped. A null level is a wrong type and not a missing value. The last row fixes the output:
// keys in the order id, title, body, level, createdAt whatever came in, unknown keys dropped, and
// the entries in the server's order.
INSTANTIATE_TEST_SUITE_P(
    Announcements, OnlineCallTable,
    ::testing::Values(
        Case{"builder", announcements, send_fails(kBuilder), err("读取公告失败：builder error"), false},
        Case{"send", announcements, send_fails(send_error(kAnnPath)), err("读取公告失败：" + send_error(kAnnPath)),
             false},
        Case{"401", announcements, sent_status(401, "{}"), ok("[]"), false},
        Case{"503", announcements, sent_status(503), ok("[]"), false},
        Case{"read", announcements, read_fails(200, body_error(kAnnPath)), err("读取公告失败：" + body_error(kAnnPath)),
             true},
        Case{"items", announcements, sent_status(200, R"({"items":[]})"),
             err("解析公告失败：missing field `announcements` at line 1 column 12"), true},
        Case{"level null", announcements,
             sent_status(200, R"({"announcements":[{"id":"1","title":"t","body":"b","level":null,"createdAt":"c"}]})"),
             err("解析公告失败：invalid type: null, expected a string at line 1 column 63"), true},
        Case{"empty", announcements, sent_status(200, R"({"announcements":[]})"), ok("[]"), true},
        Case{
            "two, extra keys dropped, order kept", announcements,
            sent_status(
                200,
                R"({"announcements":[{"createdAt":"c2","level":"info","body":"b2","title":"t2","id":"2","x":0},{"id":"1","title":"t1","body":"b1","level":"warn","createdAt":"c1"}]})"),
            ok(R"([{"id":"2","title":"t2","body":"b2","level":"info","createdAt":"c2"},{"id":"1","title":"t1","body":"b1","level":"warn","createdAt":"c1"}])"),
            true}));

// Building this call can itself be refused, hence the dereference. The five bytes of the message
// are above the minimum, and an empty contact is accepted.
ApiCall feedback() { return *submit_feedback_call("hello", "", "general"); }

// The status alone decides, and no row reads the body. The 201 row scripts a body that cannot be
// read and still expects true, so adding a read on the success path would break it. 401 has no
// wording of its own here.
INSTANTIATE_TEST_SUITE_P(
    Feedback, OnlineCallTable,
    ::testing::Values(Case{"builder", feedback, send_fails(kBuilder), err("提交反馈失败：builder error"), false},
                      Case{"send", feedback, send_fails(send_error("/api/feedback")),
                           err("提交反馈失败：" + send_error("/api/feedback")), false},
                      Case{"401", feedback, sent_status(401), err("提交反馈失败：HTTP 401"), false},
                      Case{"400", feedback, sent_status(400), err("提交反馈失败：HTTP 400"), false},
                      Case{"500", feedback, sent_status(500), err("提交反馈失败：HTTP 500"), false},
                      Case{"201 without reading", feedback, read_fails(201, "x"), true_answer(), false},
                      Case{"204", feedback, sent_status(204), true_answer(), false}));

ApiCall send_code() { return email_send_code_call("a@b.c"); }
// Registration and login decode the same session and share the texts for reading and decoding
// failures; the prefix for a refused or unsent request differs.
ApiCall registration() { return email_register_call("a@b.c", "123456", "pw"); }
ApiCall login() { return email_login_call("a@b.c", "pw"); }
// Also the exact output of a successful sign-in, since the keys stand in the order in which the
// answer is written. It is 68 bytes long, which the row with a trailing character relies on.
const char* kSession = R"({"token":"t1","user":{"id":"u1","email":"a@b.c","createdAt":"2026"}})";

// Sending a code is the one call here that reads the body of a refusal: its text follows the
// status untrimmed, and an unreadable or empty body leaves just the blank after the number. Its
// success leaves the body unread. Registration and login give the bare status, except that login
// turns 401 into a sentence about the credentials, even though that row's body is a valid session.
// White space after the JSON is accepted, but an x after the 68 bytes and one blank is refused at
// column 70.
INSTANTIATE_TEST_SUITE_P(
    EmailAccount, OnlineCallTable,
    ::testing::Values(
        Case{"code builder", send_code, send_fails(kBuilder), err("发送验证码失败：builder error"), false},
        Case{"code send", send_code, send_fails(send_error("/api/auth/email/send-code")),
             err("发送验证码失败：" + send_error("/api/auth/email/send-code")), false},
        Case{"code 401 with text", send_code, sent_status(401, "nope"), err("发送验证码失败：HTTP 401 nope"), true},
        Case{"code 429 with text", send_code, sent_status(429, " 太频繁 \n"),
             err("发送验证码失败：HTTP 429  太频繁 \n"), true},
        Case{"code 500 empty", send_code, sent_status(500, ""), err("发送验证码失败：HTTP 500 "), true},
        Case{"code 500 unreadable", send_code, read_fails(500, "request or response body error"),
             err("发送验证码失败：HTTP 500 "), true},
        Case{"code success, body unread", send_code, read_fails(200, "x"), true_answer(), false},

        Case{"register builder", registration, send_fails(kBuilder), err("注册失败：builder error"), false},
        Case{"register send", registration, send_fails(send_error("/api/auth/register")),
             err("注册失败：" + send_error("/api/auth/register")), false},
        Case{"register 401", registration, sent_status(401, kSession), err("注册失败：HTTP 401"), false},
        Case{"register 409", registration, sent_status(409), err("注册失败：HTTP 409"), false},
        Case{"register read", registration, read_fails(200, body_error("/api/auth/register")),
             err("读取登录结果失败：" + body_error("/api/auth/register")), true},
        Case{"register empty object", registration, sent_status(200, "{}"),
             err("解析登录结果失败：missing field `token` at line 1 column 2"), true},
        Case{"register success", registration, sent_status(201, std::string(kSession) + " \r\n\t"), ok(kSession), true},

        Case{"login builder", login, send_fails(kBuilder), err("登录失败：builder error"), false},
        Case{"login send", login, send_fails(send_error("/api/auth/login")),
             err("登录失败：" + send_error("/api/auth/login")), false},
        Case{"login 401", login, sent_status(401, kSession), err("账号或密码不正确。"), false},
        Case{"login 403", login, sent_status(403), err("登录失败：HTTP 403"), false},
        Case{"login read", login, read_fails(200, body_error("/api/auth/login")),
             err("读取登录结果失败：" + body_error("/api/auth/login")), true},
        Case{"login trailing character", login, sent_status(200, std::string(kSession) + " x"),
             err("解析登录结果失败：trailing characters at line 1 column 70"), true},
        Case{"login extra keys", login,
             sent_status(
                 200, R"({"x":[1],"user":{"createdAt":"2026","email":"a@b.c","id":"u1","role":"admin"},"token":"t1"})"),
             ok(kSession), true}));

ApiCall me() { return auth_me_call("t1"); }
ApiCall logout() { return auth_logout_call("t1"); }
// The bare user object: the command unwraps the user field and answers with what is inside it.
const char* kUser = R"({"id":"u1","email":"a@b.c","createdAt":"2026"})";

// For the account query 401 is a normal outcome, meaning nobody is signed in: it answers null and
// does not look at the body, while 403 and 404 remain errors. A failed read passes on the client's
// text with no prefix. The missing email is reported at column 38, the brace that closes the user
// and not the outer object. Logout answers true in its five rows, whether the client, the send or
// the server fails, so signing out locally does not depend on the network.
INSTANTIATE_TEST_SUITE_P(
    CurrentAccount, OnlineCallTable,
    ::testing::Values(
        Case{"me builder", me, send_fails(kBuilder), err("读取登录状态失败：builder error"), false},
        Case{"me send", me, send_fails(send_error("/api/auth/me")),
             err("读取登录状态失败：" + send_error("/api/auth/me")), false},
        Case{"me 401", me, sent_status(401, "not json"), null_answer(), false},
        Case{"me 403", me, sent_status(403), err("读取登录状态失败：HTTP 403"), false},
        Case{"me 404", me, sent_status(404), err("读取登录状态失败：HTTP 404"), false},
        Case{"me read, bare error", me, read_fails(200, body_error("/api/auth/me")), err(body_error("/api/auth/me")),
             true},
        Case{"me empty object", me, sent_status(200, "{}"),
             err("解析登录状态失败：missing field `user` at line 1 column 2"), true},
        Case{"me without email", me, sent_status(200, R"({"user":{"id":"u1","createdAt":"2026"}})"),
             err("解析登录状态失败：missing field `email` at line 1 column 38"), true},
        Case{
            "me extra keys and a line break", me,
            sent_status(200, "{\"v\":2,\"user\":{\"createdAt\":\"2026\",\"x\":1,\"email\":\"a@b.c\",\"id\":\"u1\"}}\n"),
            ok(kUser), true},

        Case{"logout builder", logout, send_fails(kBuilder), true_answer(), false},
        Case{"logout send", logout, send_fails(send_error("/api/auth/logout")), true_answer(), false},
        Case{"logout 401", logout, sent_status(401), true_answer(), false},
        Case{"logout 500", logout, sent_status(500), true_answer(), false},
        Case{"logout 200", logout, read_fails(200, "x"), true_answer(), false}));

ApiCall list() { return cloud_list_presets_call("t1"); }
// The payload is a JSON null, which is a value to be stored and not a payload left out.
ApiCall save() { return cloud_save_preset_call("t1", "A", json::Value(nullptr)); }
// The id shows up again as the last path segment in the send error expected for this call.
ApiCall remove() { return cloud_delete_preset_call("t1", "p1"); }
// The form every payload must come out in: keys sorted at each depth, a before z and b before c,
// while the array keeps its order. The preset's own keys follow a fixed, unsorted order.
const char* kPreset =
    R"({"id":"p1","name":"A","payload":{"a":[1,{"b":null,"c":true}],"z":"x"},"createdAt":"c","updatedAt":"u"})";
// The same preset with its keys in another order at each level and one unknown key. Decoding it
// has to give kPreset byte for byte.
const char* kPresetShuffled =
    R"({"updatedAt":"u","payload":{"z":"x","a":[1,{"c":true,"b":null}]},"extra":5,"name":"A","createdAt":"c","id":"p1"})";

// The list and save calls report a failed read without a prefix, as the account query does, and
// 401 gets no special treatment in the three calls. A payload of null is kept, but a missing one
// is an error at column 65, the brace that closes that entry. The list comes out in the server's
// order. Delete looks at nothing but the status, so an HTML page with status 200 still counts as
// done.
INSTANTIATE_TEST_SUITE_P(
    CloudPresets, OnlineCallTable,
    ::testing::Values(
        Case{"list builder", list, send_fails(kBuilder), err("读取云端预设失败：builder error"), false},
        Case{"list send", list, send_fails(send_error("/api/presets")),
             err("读取云端预设失败：" + send_error("/api/presets")), false},
        Case{"list 401", list, sent_status(401), err("读取云端预设失败：HTTP 401"), false},
        Case{"list 500", list, sent_status(500), err("读取云端预设失败：HTTP 500"), false},
        Case{"list read, bare error", list, read_fails(200, body_error("/api/presets")),
             err(body_error("/api/presets")), true},
        Case{"list empty object", list, sent_status(200, "{}"),
             err("解析云端预设失败：missing field `presets` at line 1 column 2"), true},
        Case{"list presets null", list, sent_status(200, R"({"presets":null})"),
             err("解析云端预设失败：invalid type: null, expected a sequence at line 1 column 15"), true},
        Case{"list element without payload", list,
             sent_status(200, R"({"presets":[{"id":"p","name":"n","createdAt":"c","updatedAt":"u"}]})"),
             err("解析云端预设失败：missing field `payload` at line 1 column 65"), true},
        Case{"list empty", list, sent_status(200, R"({"presets":[]})"), ok("[]"), true},
        Case{"list sorted payload, null payload, order kept", list,
             sent_status(200, std::string(R"({"presets":[)") + kPresetShuffled +
                                  R"(,{"id":"p0","name":"","payload":null,"createdAt":"c","updatedAt":"u"}]})"),
             ok(std::string("[") + kPreset +
                R"(,{"id":"p0","name":"","payload":null,"createdAt":"c","updatedAt":"u"}])"),
             true},

        Case{"save builder", save, send_fails(kBuilder), err("保存云端预设失败：builder error"), false},
        Case{"save send", save, send_fails(send_error("/api/presets")),
             err("保存云端预设失败：" + send_error("/api/presets")), false},
        Case{"save 401", save, sent_status(401), err("保存云端预设失败：HTTP 401"), false},
        Case{"save 413", save, sent_status(413), err("保存云端预设失败：HTTP 413"), false},
        Case{"save read, bare error", save, read_fails(201, body_error("/api/presets")),
             err(body_error("/api/presets")), true},
        Case{"save empty object", save, sent_status(200, "{}"),
             err("解析云端预设失败：missing field `preset` at line 1 column 2"), true},
        Case{"save success", save, sent_status(201, std::string(R"({"preset":)") + kPresetShuffled + "}"), ok(kPreset),
             true},

        Case{"delete builder", remove, send_fails(kBuilder), err("删除云端预设失败：builder error"), false},
        Case{"delete send", remove, send_fails(send_error("/api/presets/p1")),
             err("删除云端预设失败：" + send_error("/api/presets/p1")), false},
        Case{"delete 401", remove, sent_status(401), err("删除云端预设失败：HTTP 401"), false},
        Case{"delete 404", remove, sent_status(404), err("删除云端预设失败：HTTP 404"), false},
        Case{"delete 200 with any body", remove, sent_status(200, "<html>"), true_answer(), false},
        Case{"delete 204", remove, sent_status(204), true_answer(), false}));

// ---- Requests as built ----------------------------------------------------------

TEST(OnlineRequests, MethodsAddressesTokensAndBodies) {
  // Pairs a call with the full request it must hold: method, address, token and body, in that
  // order.
  struct Row {
    ApiCall call;
    ApiRequest request;
  };
  const std::string base = "https://api.zorvelin.com";
  // Inserted against the alphabet on purpose: the body expected below has id, name, settings, so
  // output in insertion order would fail.
  json::Object payload;  // inserted as settings, name, id
  // Sorting has to reach into arrays as well: the object inside b goes in as y, x and is expected
  // as x, y.
  payload.insert_or_assign(
      "settings",
      json::Object::from_members({{"z", 1}, {"b", json::Array{json::Object::from_members({{"y", 1}, {"x", 2}})}}}));
  payload.insert_or_assign("name", "é\n\"\\\x01\x7f");
  payload.insert_or_assign("id", "1");
  // Texts from the user are sent as typed: the blanks around the email address stay, empty codes
  // and addresses are not refused here, and non-ASCII passwords go out as UTF-8. Body keys are
  // alphabetical, so registration sends code, email, password. The payload is moved from in its
  // row, so no later row may use it.
  const Row rows[] = {
      {check_for_updates_call(), {"GET", base + "/api/version/latest?channel=stable&platform=windows-x64", {}, {}}},
      {get_announcements_call(), {"GET", base + "/api/announcements?limit=10", {}, {}}},
      {email_send_code_call("abc"), {"POST", base + "/api/auth/email/send-code", {}, R"({"email":"abc"})"}},
      {email_register_call(" a@b.c ", "", "p w"),
       {"POST", base + "/api/auth/register", {}, R"({"code":"","email":" a@b.c ","password":"p w"})"}},
      {email_login_call("", "密码"), {"POST", base + "/api/auth/login", {}, R"({"email":"","password":"密码"})"}},
      {auth_me_call(""), {"GET", base + "/api/auth/me", "", {}}},
      {auth_logout_call("tok en\n"), {"POST", base + "/api/auth/logout", "tok en\n", {}}},
      {cloud_list_presets_call("t"), {"GET", base + "/api/presets", "t", {}}},
      {cloud_save_preset_call("t", "A", nullptr),
       {"POST", base + "/api/presets", "t", R"({"name":"A","payload":null})"}},
      {cloud_save_preset_call("t", "", json::Value(std::move(payload))),
       {"POST", base + "/api/presets", "t",
        "{\"name\":\"\",\"payload\":{\"id\":\"1\",\"name\":\"é\\n\\\"\\\\\\u0001\x7f\",\"settings\":{\"b\":[{\"x\":2,"
        "\"y\":1}],\"z\":1}}}"}},
      {cloud_delete_preset_call("t", "a/b"), {"DELETE", base + "/api/presets/a%2Fb", "t", {}}},
  };
  // Compares the whole request at once, so a stray body or token fails as surely as a wrong
  // address.
  for (const Row& row : rows) EXPECT_EQ(row.call.request, row.request) << row.request.url;
  // Pins the byte count of the body expected in the save row: 22 bytes up to the second colon, 4
  // for null and 1 for the brace.
  EXPECT_EQ(std::string(R"({"name":"A","payload":null})").size(), 27u);
}

TEST(OnlineRequests, FeedbackTrimsAndCountsBytes) {
  struct Row {
    const char* label;
    // As typed, before trimming. The expected body shows what is left of the three after it.
    std::string message, contact, category;
    std::optional<std::string> body;  // none: refused with the short-message text
  };
  // The limit lies between three and four bytes, counted in UTF-8 after trimming. One Chinese
  // character is three bytes and refused, two are six and accepted. Outer white space does not
  // count, U+3000 included, but inner blanks do: "a b" has three bytes, "a  b" four. Contact and
  // category are trimmed as well and may be empty.
  const Row rows[] = {
      {"three letters", "abc", "", "general", {}},
      {"three letters in blanks", "  abc  ", "", "general", {}},
      {"four letters", "abcd", "", "general",
       test::versioned(
           R"({"category":"general","contact":"","message":"abcd","platform":"windows","version":"@VERSION@"})")},
      {"one Chinese character", "好", "", "general", {}},
      {"two Chinese characters", "你好", " me@x \t", " general\n",
       test::versioned(
           R"({"category":"general","contact":"me@x","message":"你好","platform":"windows","version":"@VERSION@"})")},
      {"white space only", " \t\r\n\u3000", "", "", {}},
      {"ideographic spaces around", "\u3000\u3000text\u3000", "", "",
       test::versioned(R"({"category":"","contact":"","message":"text","platform":"windows","version":"@VERSION@"})")},
      {"one inner blank", "a b", "", "", {}},
      {"two inner blanks", " a  b ", "", "",
       test::versioned(R"({"category":"","contact":"","message":"a  b","platform":"windows","version":"@VERSION@"})")},
  };
  for (const Row& row : rows) {
    auto call = submit_feedback_call(row.message, row.contact, row.category);
    if (!row.body) {
      // Stops the test if the message was accepted, because the next check reads the error side,
      // which a success does not have.
      ASSERT_FALSE(call) << row.label;
      EXPECT_EQ(call.error(), "反馈内容太短。") << row.label;
      // A refused message has no request to compare.
      continue;
    }
    // The request is reached through the result, so a refusal has to end the test before that.
    ASSERT_TRUE(call) << row.label;
    // The third field is empty: feedback carries no token.
    EXPECT_EQ(call->request, (ApiRequest{"POST", "https://api.zorvelin.com/api/feedback", {}, row.body})) << row.label;
  }
}

TEST(OnlineRequests, PresetIdIsOneSegment) {
  // Encoding works byte by byte, so é, two bytes in UTF-8, gives two escapes. Dots are escaped
  // although a URL allows them, so that an id of two dots is not written as a step up the path,
  // and a slash cannot split the id into two segments. The last row needs its explicit length,
  // since a string built from the literal alone would stop at the zero byte.
  const std::pair<std::string, std::string> rows[] = {
      {"a/b", "a%2Fb"},
      {"..", "%2E%2E"},
      {"a b", "a%20b"},
      {"%", "%25"},
      {"?#", "%3F%23"},
      {"é", "%C3%A9"},
      {"", ""},
      {"Az09-_~", "Az09-_~"},
      {".", "%2E"},
      {"+", "%2B"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& [id, segment] : rows) EXPECT_EQ(percent_encode_segment(id), segment) << id;
}

TEST(OnlineRequests, SuccessStatuses) {
  // Both ends of the range are covered; the update table uses 299 as a success in the same way.
  for (std::uint16_t status : {200, 201, 204, 299}) EXPECT_TRUE(is_success_status(status)) << status;
  // 199 and 300 are the neighbours just outside the range. A redirect that reaches this point
  // therefore counts as a failure.
  for (std::uint16_t status : {100, 199, 300, 304, 404, 500}) EXPECT_FALSE(is_success_status(status)) << status;
}

}  // namespace
}  // namespace zv::online::testing
