// The online commands with the real HTTP client against the local stand-in of
// the web service: exact bytes and headers on the wire from its raw log, the
// account and preset journey, the outcome rows with real client failures, and
// the update download. Run by tools/suites/58-online.sh, which starts the
// stand-in and passes its ports in ZV_STANDIN_*.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app_version.h"
#include "app/async_runtime.h"
#include "app/dispatcher.h"
#include "../../app/recording_bodies.h"
#include "online/online_bodies.h"
#include "platform/fake/code_signature/fake_code_signature.h"
#include "platform/fake/process/fake_processes.h"
#include "platform/fake/shell/fake_shell.h"
#include "platform/linux/http/curl_http.h"
#include "records/json_reader.h"
#include "records/float_text.h"
#include "records/json_writer.h"

namespace zv::online {
namespace {

namespace fs = std::filesystem;
using shell::Reply;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

json::Value object(std::initializer_list<std::pair<std::string, json::Value>> members) {
  return json::Value(json::Object::from_members(std::vector<json::Member>(members.begin(), members.end())));
}

std::string json_text(const json::Value& value) { return json::write_compact_json(value); }

Reply result(std::string json) { return {Reply::Kind::result, std::move(json)}; }
Reply error(std::string json) { return {Reply::Kind::error, std::move(json)}; }
Reply message(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return error(out);
}

// One request as the stand-in received it.
struct Logged {
  std::string listener, method, target, body;
  std::vector<std::string> header_lines;
};

class StandIn : public ::testing::Test {
 protected:
  static inline const std::string kCerts = env("ZV_STANDIN_CERTS");
  static inline const std::string kHttps = env("ZV_STANDIN_HTTPS_PORT");
  static inline const std::string kHttp = env("ZV_STANDIN_HTTP_PORT");
  static inline const std::string kControl = env("ZV_STANDIN_CONTROL_PORT");

  StandIn() : StandIn(kApiTimeLimits, kDownloadTimeLimits) {}
  // `port`: where the service's names lead, the stand-in's HTTPS listener unless given.
  // `https_proxy`: the proxy the environment names, none unless given.
  StandIn(HttpTimeLimits api, HttpTimeLimits download, const std::string& port = kHttps,
          std::optional<std::string> https_proxy = std::nullopt) {
    temp = fs::temp_directory_path() / ("zv-online-e2e-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(temp);
    fs::create_directories(temp);
    CurlHttpTestOptions test;
    test.ca_file = kCerts + "/ca.pem";
    // Plain http of the same names leads to the stand-in too, so a hop there would be seen.
    test.connect_to = {"api.zorvelin.com:443:127.0.0.1:" + port, "download.zorvelin.com:443:127.0.0.1:" + port,
                       "api.zorvelin.com:80:127.0.0.1:" + kHttp, "download.zorvelin.com:80:127.0.0.1:" + kHttp};
    http = std::make_unique<CurlHttpFactory>(
        nullptr,
        [https_proxy](std::string_view name) {
          return name == "HTTPS_PROXY" ? https_proxy : std::optional<std::string>();
        },
        std::move(test));
    control_http =
        std::make_unique<CurlHttpFactory>(nullptr, [](std::string_view) { return std::optional<std::string>(); });
    OnlineParts parts;
    parts.runtime = &runtime;
    parts.http = http.get();
    parts.api_limits = api;
    parts.download_limits = download;
    parts.signature = &signature;
    parts.processes = &processes;
    parts.temp_folder = [folder = temp] { return folder; };
    app::CommandBodies bodies;
    bodies.online = std::make_shared<OnlineBodies>(std::move(parts));
    dispatcher =
        std::make_shared<const app::Dispatcher>(zv::app::testing::with_other_groups(std::move(bodies)), runtime);
    shell::fake::Registrations registrations;
    registrations.command_handler = app::handle_invoke(dispatcher);
    fake_app = std::make_unique<shell::fake::FakeApp>(shell::ShellContext{}, std::move(registrations), shell_log);
  }
  void SetUp() override {
    ASSERT_FALSE(kControl.empty()) << "run through tools/suites/58-online.sh";
    control("POST", "/reset", "{}");
  }
  ~StandIn() override {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
  }

  // A request to the stand-in's control listener; its answer's text.
  std::string control(const std::string& method, const std::string& path, const std::string& body = "") {
    auto client = control_http->build();
    EXPECT_TRUE(client);
    HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + kControl + path;
    if (method != "GET") request.body = body;
    auto response = (*client)->send(request);
    EXPECT_TRUE(response) << path;
    if (!response) return "";
    EXPECT_EQ((*response)->status(), 200) << path;
    auto text = (*response)->text();
    return text ? *text : "";
  }
  void script(const std::string& method, const std::string& path, json::Value reply, bool prefix = false) {
    control("POST", "/script",
            json_text(object({{"method", method}, {prefix ? "prefix" : "path", path}, {"reply", std::move(reply)}})));
  }

  std::vector<Logged> log() {
    std::vector<Logged> out;
    auto parsed = json::parse_json(control("GET", "/log"));
    EXPECT_TRUE(parsed);
    if (!parsed) return out;
    for (const json::Value& entry : parsed->as_array()) {
      Logged logged{entry.find("listener")->as_string(),
                    entry.find("method")->as_string(),
                    entry.find("target")->as_string(),
                    entry.find("body")->as_string(),
                    {}};
      for (const json::Value& line : entry.find("header_lines")->as_array())
        logged.header_lines.push_back(line.as_string());
      out.push_back(std::move(logged));
    }
    return out;
  }

  Reply call(std::string name, json::Value arguments) {
    const std::uint64_t id = fake_app->invoke(std::move(name), std::move(arguments));
    EXPECT_TRUE(fake_app->pump_until([&] { return !fake_app->replies_for(id).empty(); }, std::chrono::seconds(120)));
    auto replies = fake_app->replies_for(id);
    return replies.empty() ? error("<no answer>") : replies.front();
  }

  // The events since the last call of this.
  std::vector<std::string> progress_events() {
    std::vector<std::string> out;
    const auto& events = fake_app->events();
    for (std::size_t i = events_seen; i < events.size(); ++i) {
      const auto& event = events[i];
      if (event.name == "update-download-progress") out.push_back(event.payload_json);
    }
    events_seen = events.size();
    return out;
  }

  std::size_t events_seen = 0;
  fs::path temp;
  std::unique_ptr<CurlHttpFactory> http;
  std::unique_ptr<CurlHttpFactory> control_http;
  FakeProcesses processes;
  FakeCodeSignature signature;
  std::vector<std::string> shell_log;
  std::unique_ptr<shell::fake::FakeApp> fake_app;
  app::AsyncRuntime runtime{2, 4};
  std::shared_ptr<const app::Dispatcher> dispatcher;
};

// ---- Bytes and headers on the wire ---------------------------------------------------

TEST_F(StandIn, BodiesGoOutSortedCompactAndAsUtf8) {
  script("", "/api/", object({{"status", 200}, {"body", ""}}), true);
  json::Object payload;  // the page's order: settings, name, id
  payload.insert_or_assign(
      "settings", json::Object::from_members(
                      {{"z", "\u00e9\n"}, {"a", json::Array{json::Object::from_members({{"y", 1}, {"b", true}})}}}));
  payload.insert_or_assign("name", "预设");
  payload.insert_or_assign("id", "1");
  call("email_send_code", object({{"email", "abc"}}));
  call("email_register", object({{"password", "p"}, {"email", "e"}, {"code", "c"}}));
  call("email_login", object({{"email", " a@b.c "}, {"password", "密码"}}));
  call("cloud_save_preset", object({{"token", "t"}, {"name", "A"}, {"payload", nullptr}}));
  call("cloud_save_preset", object({{"token", "t"}, {"name", "名\n"}, {"payload", json::Value(std::move(payload))}}));
  call("submit_feedback", object({{"message", "\u3000你好\u3000"}, {"contact", " c "}, {"category", "general"}}));
  const std::vector<Logged> sent = log();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].body, R"({"email":"abc"})");
  EXPECT_EQ(sent[0].body.size(), 15u);
  EXPECT_EQ(sent[1].body, R"({"code":"c","email":"e","password":"p"})");
  EXPECT_EQ(sent[2].body, R"({"email":" a@b.c ","password":"密码"})");
  EXPECT_EQ(sent[3].body, R"({"name":"A","payload":null})");
  EXPECT_EQ(sent[3].body.size(), 27u);
  EXPECT_EQ(sent[4].body,
            "{\"name\":\"名\\n\",\"payload\":{\"id\":\"1\",\"name\":\"预设\",\"settings\":{\"a\":[{\"b\":true,\"y\":1}]"
            ",\"z\":\"é\\n\"}}}");
  EXPECT_EQ(sent[5].body,
            test::versioned(
                R"({"category":"general","contact":"c","message":"你好","platform":"windows","version":"@VERSION@"})"));
  for (const Logged& request : sent) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header_lines.at(0), "Host: api.zorvelin.com");
    std::vector<std::string> rest(request.header_lines.begin() + 1, request.header_lines.end());
    std::vector<std::string> expected = {"accept: */*"};
    if (request.target == "/api/presets") expected.push_back("authorization: Bearer t");
    expected.push_back("content-type: application/json; charset=utf-8");
    expected.push_back("Content-Length: " + std::to_string(request.body.size()));
    EXPECT_EQ(rest, expected) << request.target;
  }
}

TEST_F(StandIn, RequestsWithoutBodyAndTheTokenAsGiven) {
  script("", "/api/", object({{"status", 204}}), true);
  call("auth_logout", object({{"token", ""}}));
  call("auth_me", object({{"token", " t "}}));
  call("cloud_list_presets", object({{"token", "t"}}));
  call("check_for_updates", object({}));
  call("get_announcements", object({}));
  const std::vector<Logged> sent = log();
  ASSERT_EQ(sent.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"POST", "/api/auth/logout"},
      {"GET", "/api/auth/me"},
      {"GET", "/api/presets"},
      {"GET", "/api/version/latest?channel=stable&platform=windows-x64"},
      {"GET", "/api/announcements?limit=10"}};
  const std::vector<std::vector<std::string>> headers = {
      {},
      {"Host: api.zorvelin.com", "accept: */*", "authorization: Bearer  t "},
      {"Host: api.zorvelin.com", "accept: */*", "authorization: Bearer t"},
      {"Host: api.zorvelin.com", "accept: */*"},
      {"Host: api.zorvelin.com", "accept: */*"}};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(std::make_pair(sent[i].method, sent[i].target), targets[i]);
    EXPECT_EQ(sent[i].body, "");
    // An empty token still goes out as "Bearer " with its blank.
    if (i == 0) {
      EXPECT_EQ(sent[i].header_lines.at(2), "authorization: Bearer ");
      // No content type on the empty POST; only its zero length.
      EXPECT_EQ(std::vector<std::string>(sent[i].header_lines.begin() + 3, sent[i].header_lines.end()),
                std::vector<std::string>{"Content-Length: 0"});
      continue;
    }
    EXPECT_EQ(sent[i].header_lines, headers[i]) << sent[i].target;
  }
}

TEST_F(StandIn, PresetIdsOnTheRawTarget) {
  script("DELETE", "/api/presets/", object({{"status", 204}}), true);
  const std::pair<const char*, const char*> rows[] = {
      {"a/b", "/api/presets/a%2Fb"}, {"..", "/api/presets/%2E%2E"}, {"a b", "/api/presets/a%20b"},
      {"%", "/api/presets/%25"},     {"?#", "/api/presets/%3F%23"}, {"é", "/api/presets/%C3%A9"},
      {"", "/api/presets/"},
  };
  for (const auto& [id, target] : rows) {
    EXPECT_EQ(call("cloud_delete_preset", object({{"token", "t"}, {"id", id}})), result("true")) << id;
  }
  const std::vector<Logged> sent = log();
  ASSERT_EQ(sent.size(), std::size(rows));
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].target, rows[i].second);
}

// Every key of every command, in binding order: missing, then a number, with
// the keys before it given.
TEST_F(StandIn, RefusedArgumentsAndShortFeedbackSendNothing) {
  struct Keys {
    const char* command;
    std::vector<std::string> keys;
  };
  const Keys commands[] = {
      {"download_update", {"url"}},
      {"submit_feedback", {"message", "contact", "category"}},
      {"email_send_code", {"email"}},
      {"email_register", {"email", "code", "password"}},
      {"email_login", {"email", "password"}},
      {"auth_me", {"token"}},
      {"auth_logout", {"token"}},
      {"cloud_list_presets", {"token"}},
      {"cloud_save_preset", {"token", "name", "payload"}},
      {"cloud_delete_preset", {"token", "id"}},
  };
  for (const Keys& row : commands) {
    for (std::size_t i = 0; i < row.keys.size(); ++i) {
      json::Object given;
      for (std::size_t j = 0; j < i; ++j) given.insert_or_assign(row.keys[j], "https://download.zorvelin.com/a");
      const std::string& key = row.keys[i];
      const std::string head = "invalid args `" + key + "` for command `" + row.command + "`: ";
      EXPECT_EQ(call(row.command, json::Value(given)),
                message(head + "command " + row.command + " missing required key " + key));
      // Any JSON value is a payload; only the string keys refuse a number.
      if (key == "payload") continue;
      json::Object wrong = given;
      wrong.insert_or_assign(key, 1);
      EXPECT_EQ(call(row.command, json::Value(wrong)), message(head + "invalid type: integer `1`, expected a string"));
    }
  }
  EXPECT_EQ(call("submit_feedback", object({{"message", "  abc  "}, {"contact", ""}, {"category", "general"}})),
            message("反馈内容太短。"));
  EXPECT_EQ(call("submit_feedback", object({{"message", "\u3000\t\n"}, {"contact", ""}, {"category", "general"}})),
            message("反馈内容太短。"));
  EXPECT_EQ(call("download_update", object({{"url", "http://download.zorvelin.com/a.exe"}})),
            message("更新地址必须使用 HTTPS。"));
  // A token that a header cannot carry fails before anything is sent.
  EXPECT_EQ(call("auth_me", object({{"token", "a\r\nx-injected: 1"}})),
            message("读取登录状态失败：error sending request for url (https://api.zorvelin.com/api/auth/me)"));
  EXPECT_EQ(call("auth_logout", object({{"token", "a\nb"}})), result("true"));
  EXPECT_TRUE(log().empty());
}

// ---- The service's own answers ----------------------------------------------------------

TEST_F(StandIn, AccountAndCloudPresetJourney) {
  const std::string email = "user" + std::to_string(::getpid()) + "@example.com";
  EXPECT_EQ(call("email_send_code", object({{"email", "no-at-sign"}})),
            message("发送验证码失败：HTTP 400 请输入有效的邮箱地址"));
  EXPECT_EQ(call("email_send_code", object({{"email", email}})), result("true"));
  auto code = json::parse_json(control("GET", "/codes?email=" + email));
  ASSERT_TRUE(code && code->find("code")->is_string());
  EXPECT_EQ(call("email_register", object({{"email", email}, {"code", "wrong"}, {"password", "pw"}})),
            message("注册失败：HTTP 400"));
  const Reply registered =
      call("email_register", object({{"email", email}, {"code", code->find("code")->as_string()}, {"password", "pw"}}));
  ASSERT_EQ(registered.kind, Reply::Kind::result) << registered.json;
  EXPECT_EQ(call("email_login", object({{"email", email}, {"password", "other"}})), message("账号或密码不正确。"));
  const Reply login = call("email_login", object({{"email", email}, {"password", "pw"}}));
  ASSERT_EQ(login.kind, Reply::Kind::result) << login.json;
  auto session = json::parse_json(login.json);
  ASSERT_TRUE(session);
  const std::string token = session->find("token")->as_string();
  const json::Value* user = session->find("user");
  const std::string user_text = "{\"id\":\"" + user->find("id")->as_string() + "\",\"email\":\"" + email +
                                "\",\"createdAt\":\"" + user->find("createdAt")->as_string() + "\"}";
  EXPECT_EQ(login.json, "{\"token\":\"" + token + "\",\"user\":" + user_text + "}");
  EXPECT_EQ(call("auth_me", object({{"token", token}})), result(user_text));
  EXPECT_EQ(call("auth_me", object({{"token", "not a token"}})), result("null"));

  EXPECT_EQ(call("cloud_list_presets", object({{"token", token}})), result("[]"));
  const Reply saved =
      call("cloud_save_preset",
           object({{"token", token}, {"name", "低音"}, {"payload", object({{"z", 1}, {"a", nullptr}})}}));
  ASSERT_EQ(saved.kind, Reply::Kind::result) << saved.json;
  auto preset = json::parse_json(saved.json);
  ASSERT_TRUE(preset);
  EXPECT_EQ(json_text(*preset->find("payload")), R"({"a":null,"z":1})");
  EXPECT_EQ(call("cloud_list_presets", object({{"token", token}})), result("[" + saved.json + "]"));
  EXPECT_EQ(call("cloud_list_presets", object({{"token", "nope"}})), message("读取云端预设失败：HTTP 401"));
  EXPECT_EQ(call("cloud_delete_preset", object({{"token", token}, {"id", preset->find("id")->as_string()}})),
            result("true"));
  EXPECT_EQ(call("cloud_delete_preset", object({{"token", token}, {"id", preset->find("id")->as_string()}})),
            message("删除云端预设失败：HTTP 404"));
  EXPECT_EQ(call("cloud_list_presets", object({{"token", token}})), result("[]"));

  EXPECT_EQ(call("auth_logout", object({{"token", token}})), result("true"));
  EXPECT_EQ(call("auth_me", object({{"token", token}})), result("null"));
}

TEST_F(StandIn, VersionAnnouncementsAndFeedback) {
  control("POST", "/version", test::versioned(R"({"version":"@VERSION@","notes":"","url":""})"));
  EXPECT_EQ(
      call("check_for_updates", object({})),
      result(test::versioned(
          R"({"currentVersion":"@VERSION@","latestVersion":"@VERSION@","available":false,"message":"当前版本 @VERSION@ 已是最新版本。","url":null})")));
  control("POST", "/version",
          R"({"version":"0.4.0","notes":"  修复\n改进 \n","url":"https://download.zorvelin.com/files/s.exe"})");
  EXPECT_EQ(
      call("check_for_updates", object({})),
      result(test::versioned(
          R"({"currentVersion":"@VERSION@","latestVersion":"0.4.0","available":true,"message":"发现新版本 0.4.0：修复\n改进","url":"https://download.zorvelin.com/files/s.exe"})")));
  control("POST", "/version", test::versioned(R"({"version":"@VERSION@","notes":"","url":""})"));

  control("POST", "/announcement",
          R"({"id":"e2e-1","title":"标题","body":"正文","level":"info","createdAt":"2026-01-01"})");
  const Reply announcements = call("get_announcements", object({}));
  ASSERT_EQ(announcements.kind, Reply::Kind::result);
  EXPECT_NE(
      announcements.json.find(R"({"id":"e2e-1","title":"标题","body":"正文","level":"info","createdAt":"2026-01-01"})"),
      std::string::npos)
      << announcements.json;

  EXPECT_EQ(call("submit_feedback", object({{"message", "你好"}, {"contact", ""}, {"category", "general"}})),
            result("true"));
  EXPECT_NE(control("GET", "/feedback").find("你好"), std::string::npos);
}

// ---- Outcome rows with the real client's failures -----------------------------------------
// One table per Part: 401, another status, a body that breaks off, one that does
// not decode, and success, each scripted on the stand-in; the failed sends come
// from a client that finds no listener (StandInUnreachable below), the client
// that cannot be built from the failing factory of online_commands_test.

struct Row {
  const char* command;
  json::Value arguments;
  std::string path;  // the scripted route
  json::Value reply;
  Reply answer;
};

json::Value status_reply(int status, std::string body = "") {
  return object({{"status", status}, {"body", std::move(body)}});
}
// Announces more than it sends, then closes: the body breaks off.
json::Value cut_reply(std::string body, int status = 200) {
  return object({{"status", status}, {"body", std::move(body)}, {"framing", "short"}});
}

const std::string kBase = "https://api.zorvelin.com";
std::string body_error(const std::string& path) {
  return "request or response body error for url (" + kBase + path + ")";
}

const char* kVersionPath = "/api/version/latest?channel=stable&platform=windows-x64";
const std::string kUnreachable = test::versioned(
    R"({"currentVersion":"@VERSION@","latestVersion":null,"available":false,"message":"当前版本 @VERSION@。更新服务器暂时不可用。","url":null})");
const char* kSession = R"({"token":"t1","user":{"id":"u1","email":"a@b.c","createdAt":"2026"}})";
const char* kUser = R"({"id":"u1","email":"a@b.c","createdAt":"2026"})";
const char* kPreset = R"({"id":"p1","name":"A","payload":{"a":1,"z":[{"b":2,"c":3}]},"createdAt":"c","updatedAt":"u"})";
const char* kPresetAsSent =
    R"({"updatedAt":"u","payload":{"z":[{"c":3,"b":2}],"a":1},"x":0,"name":"A","createdAt":"c","id":"p1"})";

class StandInRows : public StandIn {
 protected:
  void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      control("POST", "/reset", "{}");
      script("", row.path, row.reply);
      EXPECT_EQ(call(row.command, row.arguments), row.answer) << row.command << " " << json_text(row.reply);
      EXPECT_EQ(log().size(), 1u) << row.command << " " << json_text(row.reply);
    }
  }
};

TEST_F(StandInRows, UpdateCheck) {
  const json::Value none = object({});
  check({
      {"check_for_updates", none, kVersionPath, status_reply(401, R"({"latest":{"version":"9"}})"),
       result(kUnreachable)},
      {"check_for_updates", none, kVersionPath, status_reply(503), result(kUnreachable)},
      {"check_for_updates", none, kVersionPath, cut_reply("{"),
       message("读取更新信息失败：" + body_error(kVersionPath))},
      {"check_for_updates", none, kVersionPath, status_reply(200, "{}"),
       message("解析更新信息失败：missing field `latest` at line 1 column 2")},
      {"check_for_updates", none, kVersionPath, status_reply(200, R"({"latest":{"version":"0.3.3","url":""}})"),
       result(test::versioned(
           R"({"currentVersion":"@VERSION@","latestVersion":"0.3.3","available":true,"message":"发现新版本 0.3.3：","url":null})"))},
  });
}

TEST_F(StandInRows, Announcements) {
  const json::Value none = object({});
  const char* path = "/api/announcements?limit=10";
  check({
      {"get_announcements", none, path, status_reply(401), result("[]")},
      {"get_announcements", none, path, status_reply(404), result("[]")},
      {"get_announcements", none, path, cut_reply("{"), message("读取公告失败：" + body_error(path))},
      {"get_announcements", none, path, status_reply(200, R"({"items":[]})"),
       message("解析公告失败：missing field `announcements` at line 1 column 12")},
      {"get_announcements", none, path,
       status_reply(200,
                    R"({"announcements":[{"level":"info","createdAt":"c","body":"b","title":"t","id":"1","x":2}]})"),
       result(R"([{"id":"1","title":"t","body":"b","level":"info","createdAt":"c"}])")},
  });
}

TEST_F(StandInRows, Feedback) {
  const json::Value args = object({{"message", "abcd"}, {"contact", ""}, {"category", ""}});
  check({
      {"submit_feedback", args, "/api/feedback", status_reply(401), message("提交反馈失败：HTTP 401")},
      {"submit_feedback", args, "/api/feedback", status_reply(500), message("提交反馈失败：HTTP 500")},
      // The body is never read, so a broken one changes nothing.
      {"submit_feedback", args, "/api/feedback", cut_reply("{", 201), result("true")},
      {"submit_feedback", args, "/api/feedback", status_reply(204), result("true")},
  });
}

TEST_F(StandInRows, EmailAccount) {
  const json::Value code = object({{"email", "a@b.c"}});
  const json::Value reg = object({{"email", "a"}, {"code", "c"}, {"password", "p"}});
  const json::Value login = object({{"email", "a"}, {"password", "p"}});
  const char* send_code = "/api/auth/email/send-code";
  check({
      {"email_send_code", code, send_code, status_reply(401, "nope"), message("发送验证码失败：HTTP 401 nope")},
      {"email_send_code", code, send_code, status_reply(429, "太频繁"), message("发送验证码失败：HTTP 429 太频繁")},
      {"email_send_code", code, send_code, status_reply(500), message("发送验证码失败：HTTP 500 ")},
      // An unreadable text is an empty one.
      {"email_send_code", code, send_code, cut_reply("partial", 500), message("发送验证码失败：HTTP 500 ")},
      {"email_send_code", code, send_code, cut_reply("{", 200), result("true")},

      {"email_register", reg, "/api/auth/register", status_reply(401, kSession), message("注册失败：HTTP 401")},
      {"email_register", reg, "/api/auth/register", status_reply(409), message("注册失败：HTTP 409")},
      {"email_register", reg, "/api/auth/register", cut_reply("{"),
       message("读取登录结果失败：" + body_error("/api/auth/register"))},
      {"email_register", reg, "/api/auth/register", status_reply(200, "{}"),
       message("解析登录结果失败：missing field `token` at line 1 column 2")},
      {"email_register", reg, "/api/auth/register", status_reply(201, std::string(kSession) + "\r\n"),
       result(kSession)},

      {"email_login", login, "/api/auth/login", status_reply(401, kSession), message("账号或密码不正确。")},
      {"email_login", login, "/api/auth/login", status_reply(403), message("登录失败：HTTP 403")},
      {"email_login", login, "/api/auth/login", cut_reply("{"),
       message("读取登录结果失败：" + body_error("/api/auth/login"))},
      {"email_login", login, "/api/auth/login", status_reply(200, std::string(kSession) + " x"),
       message("解析登录结果失败：trailing characters at line 1 column 70")},
      {"email_login", login, "/api/auth/login",
       status_reply(200,
                    R"({"x":[1],"user":{"createdAt":"2026","email":"a@b.c","id":"u1","role":"admin"},"token":"t1"})"),
       result(kSession)},
  });
}

TEST_F(StandInRows, CurrentAccountAndSignOut) {
  const json::Value token = object({{"token", "t"}});
  check({
      {"auth_me", token, "/api/auth/me", status_reply(401, "not json"), result("null")},
      {"auth_me", token, "/api/auth/me", status_reply(403), message("读取登录状态失败：HTTP 403")},
      {"auth_me", token, "/api/auth/me", cut_reply("{"), message(body_error("/api/auth/me"))},
      {"auth_me", token, "/api/auth/me", status_reply(200, R"({"user":{"id":"u1","createdAt":"2026"}})"),
       message("解析登录状态失败：missing field `email` at line 1 column 38")},
      {"auth_me", token, "/api/auth/me",
       status_reply(200, R"({"v":2,"user":{"createdAt":"2026","x":1,"email":"a@b.c","id":"u1"}})"), result(kUser)},

      {"auth_logout", token, "/api/auth/logout", status_reply(401), result("true")},
      {"auth_logout", token, "/api/auth/logout", status_reply(500), result("true")},
      {"auth_logout", token, "/api/auth/logout", cut_reply("{"), result("true")},
      {"auth_logout", token, "/api/auth/logout", status_reply(200, "not json"), result("true")},
  });
}

TEST_F(StandInRows, CloudPresets) {
  const json::Value token = object({{"token", "t"}});
  const json::Value save = object({{"token", "t"}, {"name", ""}, {"payload", 1}});
  const json::Value remove = object({{"token", "t"}, {"id", "x"}});
  check({
      {"cloud_list_presets", token, "/api/presets", status_reply(401), message("读取云端预设失败：HTTP 401")},
      {"cloud_list_presets", token, "/api/presets", status_reply(500), message("读取云端预设失败：HTTP 500")},
      {"cloud_list_presets", token, "/api/presets", cut_reply("{"), message(body_error("/api/presets"))},
      {"cloud_list_presets", token, "/api/presets", status_reply(200, R"({"presets":null})"),
       message("解析云端预设失败：invalid type: null, expected a sequence at line 1 column 15")},
      {"cloud_list_presets", token, "/api/presets",
       status_reply(200, std::string(R"({"presets":[)") + kPresetAsSent + "]}"),
       result(std::string("[") + kPreset + "]")},

      {"cloud_save_preset", save, "/api/presets", status_reply(401), message("保存云端预设失败：HTTP 401")},
      {"cloud_save_preset", save, "/api/presets", status_reply(413), message("保存云端预设失败：HTTP 413")},
      {"cloud_save_preset", save, "/api/presets", cut_reply("{", 201), message(body_error("/api/presets"))},
      {"cloud_save_preset", save, "/api/presets", status_reply(200, "{}"),
       message("解析云端预设失败：missing field `preset` at line 1 column 2")},
      {"cloud_save_preset", save, "/api/presets", status_reply(201, std::string(R"({"preset":)") + kPresetAsSent + "}"),
       result(kPreset)},

      {"cloud_delete_preset", remove, "/api/presets/x", status_reply(401), message("删除云端预设失败：HTTP 401")},
      {"cloud_delete_preset", remove, "/api/presets/x", status_reply(404), message("删除云端预设失败：HTTP 404")},
      // The body is never read.
      {"cloud_delete_preset", remove, "/api/presets/x", cut_reply("{"), result("true")},
      {"cloud_delete_preset", remove, "/api/presets/x", status_reply(204), result("true")},
  });
}

// The service's names lead to a port where nothing listens: every send fails.
class StandInUnreachable : public StandIn {
 protected:
  StandInUnreachable() : StandIn(kApiTimeLimits, kDownloadTimeLimits, closed_port()) {}

  // A port bound for the rest of the run and never listened on: connections to
  // it are refused, and nothing else can take it meanwhile.
  static std::string closed_port() {
    static const std::string port = [] {
      const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
          ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no port to leave closed";
        return std::string("1");
      }
      return std::to_string(ntohs(address.sin_port));
    }();
    return port;
  }
};

TEST_F(StandInUnreachable, EveryFailedSend) {
  auto sending = [](const std::string& path) { return "error sending request for url (" + kBase + path + ")"; };
  const json::Value token = object({{"token", "t"}});
  const std::pair<const char*, json::Value> calls[] = {
      {"check_for_updates", object({})},
      {"get_announcements", object({})},
      {"submit_feedback", object({{"message", "abcd"}, {"contact", ""}, {"category", ""}})},
      {"email_send_code", object({{"email", "a"}})},
      {"email_register", object({{"email", "a"}, {"code", "c"}, {"password", "p"}})},
      {"email_login", object({{"email", "a"}, {"password", "p"}})},
      {"auth_me", token},
      {"auth_logout", token},
      {"cloud_list_presets", token},
      {"cloud_save_preset", object({{"token", "t"}, {"name", "A"}, {"payload", nullptr}})},
      {"cloud_delete_preset", object({{"token", "t"}, {"id", "a/b"}})},
      {"download_update", object({{"url", "https://download.zorvelin.com/files/x.exe"}})},
  };
  const Reply answers[] = {
      result(kUnreachable),
      message("读取公告失败：" + sending("/api/announcements?limit=10")),
      message("提交反馈失败：" + sending("/api/feedback")),
      message("发送验证码失败：" + sending("/api/auth/email/send-code")),
      message("注册失败：" + sending("/api/auth/register")),
      message("登录失败：" + sending("/api/auth/login")),
      message("读取登录状态失败：" + sending("/api/auth/me")),
      result("true"),
      message("读取云端预设失败：" + sending("/api/presets")),
      message("保存云端预设失败：" + sending("/api/presets")),
      message("删除云端预设失败：" + sending("/api/presets/a%2Fb")),
      message("下载更新失败：error sending request for url (https://download.zorvelin.com/files/x.exe)"),
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(call(calls[i].first, calls[i].second), answers[i]) << calls[i].first;
  }
  EXPECT_FALSE(fs::exists(temp / "Zorvelin-Update.exe"));
  EXPECT_TRUE(progress_events().empty());
  EXPECT_TRUE(log().empty());
}

TEST_F(StandIn, UtfSixteenBodyIsDecodedByItsCharset) {
  std::string hex;
  for (unsigned char c : std::string(R"({"user":{"id":"1","email":"é","createdAt":"c"}})")) {
    static const char* digits = "0123456789abcdef";
    // UTF-16LE of ASCII and of U+00E9 (the two bytes of é in UTF-8 are 0xC3 0xA9).
    if (c == 0xC3) continue;
    if (c == 0xA9) c = 0xE9;
    hex += digits[c >> 4];
    hex += digits[c & 15];
    hex += "00";
  }
  script("GET", "/api/auth/me",
         object({{"status", 200},
                 {"body_hex", hex},
                 {"headers", json::Array{json::Array{"content-type", "application/json; charset=UTF-16LE"}}}}));
  EXPECT_EQ(call("auth_me", object({{"token", "t"}})), result(R"({"id":"1","email":"é","createdAt":"c"})"));
}

// ---- Redirects ---------------------------------------------------------------------------

json::Value redirect_reply(int status, const std::string& location) {
  return object({{"status", status}, {"headers", json::Array{json::Array{"location", location}}}});
}

// A hop to plain http would carry the password, the token or the installer in
// clear: every request refuses it before anything reaches the plain listener.
TEST_F(StandIn, RedirectsToPlainHttpAreRefused) {
  struct Case {
    const char* command;
    json::Value arguments;
    std::string method, path;
    int status;
    std::string location;
    Reply answer;
  };
  const std::vector<Case> cases = {
      {"email_login", object({{"email", "a@b.c"}, {"password", "secret"}}), "POST", "/api/auth/login", 307,
       "http://api.zorvelin.com/api/auth/login",
       message("登录失败：error following redirect for url (https://api.zorvelin.com/api/auth/login)")},
      {"auth_me", object({{"token", "t"}}), "GET", "/api/auth/me", 302, "http://api.zorvelin.com/api/auth/me",
       message("读取登录状态失败：error following redirect for url (https://api.zorvelin.com/api/auth/me)")},
      {"cloud_save_preset", object({{"token", "t"}, {"name", "A"}, {"payload", nullptr}}), "POST", "/api/presets", 308,
       "http://download.zorvelin.com/api/presets",
       message("保存云端预设失败：error following redirect for url (https://api.zorvelin.com/api/presets)")},
      {"download_update", object({{"url", "https://download.zorvelin.com/files/x.exe"}}), "GET", "/files/x.exe", 302,
       "http://download.zorvelin.com/files/x.exe",
       message("下载更新失败：error following redirect for url (https://download.zorvelin.com/files/x.exe)")},
  };
  for (const Case& c : cases) {
    control("POST", "/reset", "{}");
    // Once: a plain hop that got through would meet the service's own route.
    control(
        "POST", "/script",
        json_text(object(
            {{"method", c.method}, {"path", c.path}, {"times", 1}, {"reply", redirect_reply(c.status, c.location)}})));
    EXPECT_EQ(call(c.command, c.arguments), c.answer) << c.command;
    const std::vector<Logged> sent = log();
    EXPECT_EQ(sent.size(), 1u) << c.command;
    for (const Logged& one : sent) EXPECT_EQ(one.listener, "https") << c.command;
  }
  EXPECT_FALSE(fs::exists(temp / "Zorvelin-Update.exe"));

  // Hops that stay on https are followed.
  control("POST", "/reset", "{}");
  script("GET", "/files/a.exe", redirect_reply(302, "https://download.zorvelin.com/files/b.exe"));
  script("GET", "/files/b.exe", status_reply(200, "installer"));
  std::string answer;
  json::append_string(answer, (temp / "Zorvelin-Update.exe").string());
  EXPECT_EQ(call("download_update", object({{"url", "https://download.zorvelin.com/files/a.exe"}})), result(answer));
  EXPECT_EQ(file_bytes(temp / "Zorvelin-Update.exe"), "installer");
}

// ---- A proxy that wants a login ----------------------------------------------------------

class StandInBehindAProxy : public StandIn {
 protected:
  StandInBehindAProxy()
      : StandIn(kApiTimeLimits, kDownloadTimeLimits, kHttps,
                "http://zv-user:wrong@127.0.0.1:" + env("ZV_STANDIN_PROXY_PORT")) {}
};

// The proxy's refusal is named in the cause, in the form of every failed send.
TEST_F(StandInBehindAProxy, ARefusedLoginIsNamedInTheCause) {
  control("POST", "/proxy", R"({"login":"zv-user:s3cret"})");
  const std::string refused = ": proxy authentication required (HTTP 407)";
  EXPECT_EQ(call("email_login", object({{"email", "a@b.c"}, {"password", "p"}})),
            message("登录失败：error sending request for url (https://api.zorvelin.com/api/auth/login)" + refused));
  EXPECT_EQ(
      call("download_update", object({{"url", "https://download.zorvelin.com/files/x.exe"}})),
      message("下载更新失败：error sending request for url (https://download.zorvelin.com/files/x.exe)" + refused));
  EXPECT_TRUE(log().empty());
  EXPECT_FALSE(fs::exists(temp / "Zorvelin-Update.exe"));
}

// ---- Bounded bodies ------------------------------------------------------------------------

// No total limit: an answer that never ends is cut by the cap alone.
class StandInNoTotalLimit : public StandIn {
 protected:
  StandInNoTotalLimit() : StandIn(HttpTimeLimits{std::chrono::seconds(15), std::nullopt}, kDownloadTimeLimits) {}
};

TEST_F(StandInNoTotalLimit, ApiBodiesStopAtTheirCap) {
  const std::string user = R"({"id":"1","email":"e","createdAt":"c"})";
  const std::string record = R"({"user":)" + user + "}";
  const std::string padded = record + std::string(kApiBodyCap - record.size(), ' ');
  const std::string cut = "request or response body error for url (https://api.zorvelin.com/api/auth/me)";
  struct Case {
    std::string body;
    const char* framing;
    Reply answer;
  };
  const std::vector<Case> cases = {
      {padded, "length", result(user)},
      {padded, "chunked", result(user)},
      {padded + " ", "length", message(cut)},
      {padded + " ", "close", message(cut)},
  };
  for (const Case& c : cases) {
    control("POST", "/reset", "{}");
    script("GET", "/api/auth/me",
           object({{"status", 200}, {"body", c.body}, {"framing", c.framing}, {"chunk", 65536}}));
    EXPECT_EQ(call("auth_me", object({{"token", "t"}})), c.answer) << c.framing << " " << c.body.size();
  }

  // The stand-in sends more than the cap, then holds the rest back: the answer
  // comes while it still holds, not when the body would end.
  control("POST", "/reset", "{}");
  script("GET", "/api/auth/me",
         object({{"status", 200},
                 {"body", std::string(2 * kApiBodyCap + 2, ' ')},
                 {"framing", "chunked"},
                 {"hold", "endless"}}));
  EXPECT_EQ(call("auth_me", object({{"token", "t"}})), message(cut));
  control("POST", "/release", R"({"name":"endless"})");
}

// ---- Update download ---------------------------------------------------------------------

class StandInDownload : public StandIn {
 protected:
  fs::path installer() const { return temp / "Zorvelin-Update.exe"; }
};

std::string event(std::uint64_t downloaded, const char* percent, std::uint64_t total) {
  return "{\"downloaded\":" + std::to_string(downloaded) + ",\"percent\":" + percent +
         ",\"total\":" + std::to_string(total) + "}";
}

TEST_F(StandInDownload, OneMebibyteEventByEventThenStarted) {
  std::string bytes(1048576, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 65536);
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  script("GET", "/files/setup.exe", object({{"status", 200}, {"body_hex", hex}, {"chunk", 65536}}));
  const std::string url = "https://download.zorvelin.com/files/setup.exe";
  std::string answer;
  json::append_string(answer, installer().string());
  EXPECT_EQ(call("download_update", object({{"url", url}})), result(answer));
  EXPECT_EQ(file_bytes(installer()), bytes);
  // The client's pieces are its own; each event follows the rule on what had
  // arrived: the first, one per 256 KiB past the last, the completing one, the last.
  const std::vector<std::string> events = progress_events();
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events.front(), event(0, "0", 1048576));
  EXPECT_EQ(events[events.size() - 2], event(1048576, "100.0", 1048576));
  EXPECT_EQ(events.back(), event(1048576, "100", 1048576));
  std::uint64_t previous = 0;
  for (std::size_t i = 1; i + 2 < events.size(); ++i) {
    auto parsed = json::parse_json(events[i]);
    ASSERT_TRUE(parsed);
    const std::uint64_t downloaded = parsed->find("downloaded")->as_unsigned();
    EXPECT_GE(downloaded - previous, 262144u) << events[i];
    EXPECT_LT(downloaded, 1048576u) << events[i];
    EXPECT_EQ(
        events[i],
        event(downloaded, json::float64_text(static_cast<double>(downloaded) / 1048576.0 * 100.0).c_str(), 1048576));
    previous = downloaded;
  }
  ASSERT_EQ(processes.calls().size(), 1u);
  EXPECT_TRUE(processes.calls()[0].args.empty());
  const std::vector<Logged> sent = log();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header_lines, (std::vector<std::string>{"Host: download.zorvelin.com", "accept: */*"}));
}

TEST_F(StandInDownload, FailuresAndTheFileTheyLeave) {
  const std::string url = "https://download.zorvelin.com/files/x.exe";
  script("GET", "/files/x.exe", status_reply(404, "missing"));
  EXPECT_EQ(call("download_update", object({{"url", url}})), message("下载更新失败：HTTP 404"));
  EXPECT_FALSE(fs::exists(installer()));
  EXPECT_TRUE(progress_events().empty());

  {
    std::ofstream earlier(installer(), std::ios::binary);
    earlier << std::string(3000, 'E');
  }
  control("POST", "/reset", "{}");
  script("GET", "/files/x.exe",
         object({{"status", 200},
                 {"body", std::string(1000, 'n')},
                 {"headers", json::Array{json::Array{"content-length", "2000"}}},
                 {"framing", "chunked"},
                 {"chunk", 100}}));
  EXPECT_EQ(call("download_update", object({{"url", url}})), message("更新下载不完整：1000/2000 字节，请重试。"));
  EXPECT_FALSE(fs::exists(installer()));
  EXPECT_EQ(progress_events(), std::vector<std::string>{event(0, "0", 2000)});

  // A length above the cap is refused at the head, and one past every number is a
  // broken head: neither writes a byte, and the earlier file stays.
  {
    std::ofstream earlier(installer(), std::ios::binary);
    earlier << std::string(3000, 'E');
  }
  struct Refused {
    const char* length;
    std::string answer;
  };
  for (const Refused& r :
       {Refused{"268435457", "下载更新失败：文件过大（268435457 字节，上限 268435456 字节）"},
        Refused{"99999999999999999999999", "下载更新失败：error sending request for url (" + url + ")"}}) {
    SCOPED_TRACE(r.length);
    control("POST", "/reset", "{}");
    script("GET", "/files/x.exe",
           object({{"status", 200},
                   {"body", std::string(4096, 'z')},
                   {"headers", json::Array{json::Array{"content-length", r.length}}},
                   {"framing", "close"}}));
    const std::size_t events_before = progress_events().size();
    EXPECT_EQ(call("download_update", object({{"url", url}})), message(r.answer));
    EXPECT_EQ(file_bytes(installer()), std::string(3000, 'E'));
    EXPECT_EQ(progress_events().size(), events_before);
  }

  control("POST", "/reset", "{}");
  script("GET", "/files/x.exe", object({{"status", 200}, {"body", std::string(300000, 'z')}, {"framing", "close"}}));
  EXPECT_EQ(call("download_update", object({{"url", url}})).kind, Reply::Kind::result);
  const std::vector<std::string> events = progress_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), event(0, "0", 0));
  EXPECT_EQ(events.back(), event(300000, "100", 0));
  EXPECT_NE(events[1].find("\"percent\":0.0,\"total\":0}"), std::string::npos) << events[1];
}

// A body that never ends, with a length that it passes or with none, ends the
// download at that length or at the cap, while the stand-in still sends; the
// partial file goes.
TEST_F(StandInDownload, EndlessBodiesStopAtTheLengthOrTheCap) {
  const std::string url = "https://download.zorvelin.com/files/endless.exe";
  script("GET", "/files/endless.exe",
         object({{"status", 200},
                 {"body", std::string(65536, 'e')},
                 {"headers", json::Array{json::Array{"content-length", "2000"}}},
                 {"framing", "chunked"},
                 {"chunk", 1000},
                 {"endless", true}}));
  const Reply passed = call("download_update", object({{"url", url}}));
  ASSERT_EQ(passed.kind, Reply::Kind::error) << passed.json;
  const std::string prefix = "\"更新下载不完整：";
  ASSERT_TRUE(passed.json.starts_with(prefix)) << passed.json;
  const std::uint64_t written = std::stoull(passed.json.substr(prefix.size()));
  EXPECT_GT(written, 2000u);
  EXPECT_LT(written, 2000u + 1024 * 1024);
  EXPECT_EQ(passed, message("更新下载不完整：" + std::to_string(written) + "/2000 字节，请重试。"));
  EXPECT_FALSE(fs::exists(installer()));

  control("POST", "/reset", "{}");
  script("GET", "/files/endless.exe",
         object({{"status", 200},
                 {"body", std::string(65536, 'e')},
                 {"framing", "chunked"},
                 {"chunk", 65536},
                 {"endless", true}}));
  EXPECT_EQ(call("download_update", object({{"url", url}})),
            message("读取更新失败：request or response body error for url (" + url + ")"));
  EXPECT_FALSE(fs::exists(installer()));
  // The last event came near the cap: the body was read up to it, not ended early.
  const std::vector<std::string> events = progress_events();
  ASSERT_GE(events.size(), 2u);
  auto last = json::parse_json(events.back());
  ASSERT_TRUE(last);
  EXPECT_LE(last->find("downloaded")->as_unsigned(), kUpdateBodyCap);
  EXPECT_GT(last->find("downloaded")->as_unsigned(), kUpdateBodyCap - 1024 * 1024);
  EXPECT_TRUE(processes.calls().empty());
}

// libcurl reads an address up to its first NUL: cut there, this one would fetch "/".
TEST_F(StandInDownload, ANulInTheAddressSendsNothing) {
  EXPECT_EQ(call("download_update", object({{"url", std::string("https://download.zorvelin.com/\0x", 32)}})),
            message("下载更新失败：builder error"));
  EXPECT_TRUE(log().empty());
  EXPECT_FALSE(fs::exists(installer()));
}

class StandInShortLimit : public StandIn {
 protected:
  StandInShortLimit()
      : StandIn(HttpTimeLimits{std::chrono::seconds(15), std::chrono::milliseconds(1500)},
                HttpTimeLimits{std::nullopt, std::chrono::milliseconds(1500)}) {}
};

// The page waits for the sign-out before it forgets the token: a service that
// never answers must not keep it waiting for ever.
TEST_F(StandInShortLimit, SignOutAnswersTrueWhenTheServiceNeverAnswers) {
  script("POST", "/api/auth/logout", object({{"status", 200}, {"never", true}}));
  EXPECT_EQ(call("auth_logout", object({{"token", "t"}})), result("true"));
  script("GET", "/api/auth/me", object({{"status", 200}, {"never", true}}));
  EXPECT_EQ(call("auth_me", object({{"token", "t"}})),
            message("读取登录状态失败：error sending request for url (https://api.zorvelin.com/api/auth/me)"));
}

TEST_F(StandInShortLimit, TheDownloadLimitCoversHeadAndBody) {
  const std::string url = "https://download.zorvelin.com/files/slow.exe";
  script("GET", "/files/slow.exe", object({{"status", 200}, {"never", true}}));
  EXPECT_EQ(call("download_update", object({{"url", url}})),
            message("下载更新失败：error sending request for url (" + url + ")"));
  EXPECT_FALSE(fs::exists(temp / "Zorvelin-Update.exe"));
  control("POST", "/reset", "{}");
  script("GET", "/files/slow.exe",
         object({{"status", 200},
                 {"body", std::string(4000, 'd')},
                 {"framing", "chunked"},
                 {"chunk", 100},
                 {"drip_ms", 100}}));
  EXPECT_EQ(call("download_update", object({{"url", url}})),
            message("读取更新失败：request or response body error for url (" + url + ")"));
  EXPECT_FALSE(fs::exists(temp / "Zorvelin-Update.exe"));
}

}  // namespace
}  // namespace zv::online

namespace zv::shell {
void PrintTo(const Reply& reply, std::ostream* os) {
  *os << (reply.kind == Reply::Kind::error ? "error " : "result ") << reply.json;
}
}  // namespace zv::shell
