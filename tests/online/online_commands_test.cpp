// The online commands through the dispatcher and the scripted HTTP client:
// argument errors send nothing, the headers on the port's requests, and the
// update download from the address test to the installer start.

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "app_version.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "base/system_paths.h"
#include "online_fixture.h"
#include "records/json_writer.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "second_user.h"
#endif

namespace zv::online::testing {
namespace {

using shell::Reply;

// Gives the text as a JSON string, quotes included. Expected replies that hold a path need it,
// because the backslashes of a Windows path are escaped in the reply.
std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// ---- Argument errors ------------------------------------------------------------

struct Keys {
  const char* command;
  // The order matters: the test gives the keys before the one under test, and binding must stop at
  // that one.
  std::vector<std::string> keys;  // in binding order
};

// Just the keys that must be strings. The payload of cloud_save_preset may be any JSON value, so
// it is left out here and has a check of its own.
const Keys kStringKeys[] = {
    {"download_update", {"url"}},
    {"submit_feedback", {"message", "contact", "category"}},
    {"email_send_code", {"email"}},
    {"email_register", {"email", "code", "password"}},
    {"email_login", {"email", "password"}},
    {"auth_me", {"token"}},
    {"auth_logout", {"token"}},
    {"cloud_list_presets", {"token"}},
    {"cloud_save_preset", {"token", "name"}},
    {"cloud_delete_preset", {"token", "id"}},
};

using OnlineArguments = OnlineFixture;

// Each key in turn missing, then a number, with the keys before it given:
// the answer names that key and nothing reaches the network.
TEST_F(OnlineArguments, EveryKeyMissingOrANumberSendsNothing) {
  for (const Keys& row : kStringKeys) {
    for (std::size_t i = 0; i < row.keys.size(); ++i) {
      json::Object given;
      // For the password of email_login this gives the email first, so the error can name nothing
      // but the password.
      for (std::size_t j = 0; j < i; ++j) given.insert_or_assign(row.keys[j], "x");
      // Given from the start, so that a missing payload can never be the reason for the answer.
      if (std::string(row.command) == "cloud_save_preset") given.insert_or_assign("payload", nullptr);
      const std::string& key = row.keys[i];
      // Opens with the quote of a JSON string, as the reply is one; the two expected texts below
      // close it.
      const std::string head = "\"invalid args `" + key + "` for command `" + row.command + "`: ";
      EXPECT_EQ(call(row.command, json::Value(given)),
                error_reply(head + "command " + row.command + " missing required key " + key + "\""));
      // Works on a copy, so the missing-key call and the wrong-type call start from the same
      // earlier keys.
      json::Object wrong = given;
      wrong.insert_or_assign(key, 5);
      EXPECT_EQ(call(row.command, json::Value(wrong)),
                error_reply(head + "invalid type: integer `5`, expected a string\""));
    }
  }
  // A missing payload is refused, while the loop above and the port test below pass null as a
  // payload: absent and null are different things.
  EXPECT_EQ(call("cloud_save_preset", object({{"token", "t"}, {"name", "n"}})),
            error_reply("\"invalid args `payload` for command `cloud_save_preset`: command cloud_save_preset missing "
                        "required key payload\""));
  EXPECT_TRUE(http.sent().empty());
  // No client may even be built, which shows that arguments are bound before any work on the
  // network starts.
  EXPECT_EQ(http.builds(), 0);
  EXPECT_TRUE(progress_events().empty());
}

// ---- Requests on the port ---------------------------------------------------------

using OnlineRequestsOnThePort = OnlineFixture;

// Goes through the dispatcher down to the HTTP port, where the token and body of an API request
// have become headers, bytes and time limits.
TEST_F(OnlineRequestsOnThePort, HeadersBodiesAndLimits) {
  http.on("POST", "https://api.zorvelin.com/api/auth/logout", FakeHttpReply::with_body(200, ""));
  http.on("POST", "https://api.zorvelin.com/api/presets",
          FakeHttpReply::with_body(
              201, R"({"preset":{"id":"1","name":"A","payload":null,"createdAt":"c","updatedAt":"u"}})"));
  // An empty token is passed on and not refused; the header check below shows what becomes of it.
  EXPECT_EQ(call("auth_logout", object({{"token", ""}})), result_reply("true"));
  EXPECT_EQ(call("cloud_save_preset", object({{"token", "t k"}, {"name", "A"}, {"payload", nullptr}})),
            result_reply(R"({"id":"1","name":"A","payload":null,"createdAt":"c","updatedAt":"u"})"));
  const std::vector<HttpRequest> sent = http.sent();
  // Ends the test before the two entries are indexed.
  ASSERT_EQ(sent.size(), 2u);
  // The scheme word and its blank stay even with an empty token. There is no content type, because
  // the request has no body.
  EXPECT_EQ(sent[0].headers, (std::vector<HttpHeader>{{"authorization", "Bearer "}}));
  EXPECT_FALSE(sent[0].body);
  // The content type comes after the authorization header and goes with the body; the comparison
  // is of an ordered list.
  EXPECT_EQ(sent[1].headers, (std::vector<HttpHeader>{{"authorization", "Bearer t k"},
                                                      {"content-type", "application/json; charset=utf-8"}}));
  EXPECT_EQ(sent[1].body, R"({"name":"A","payload":null})");
  // API calls share one pair of limits. The download has limits of its own, checked with the event
  // test further down.
  for (const HttpRequest& request : sent) {
    EXPECT_EQ(request.limits.connect, kApiTimeLimits.connect);
    EXPECT_EQ(request.limits.total, kApiTimeLimits.total);
  }
}

// Runs twelve commands against a factory that refuses to build a client, which shows how each one
// words that failure.
TEST_F(OnlineRequestsOnThePort, AClientThatCannotBeBuilt) {
  http.fail_build(true);
  // Each entry has to pass its own checks first, or the answer would be about the arguments: the
  // feedback is long enough and the download address starts with the required scheme.
  const std::pair<const char*, json::Value> calls[] = {
      {"check_for_updates", object({})},
      {"get_announcements", object({})},
      {"submit_feedback", object({{"message", "hello"}, {"contact", ""}, {"category", "general"}})},
      {"email_send_code", object({{"email", "a"}})},
      {"email_register", object({{"email", "a"}, {"code", "1"}, {"password", "p"}})},
      {"email_login", object({{"email", "a"}, {"password", "p"}})},
      {"auth_me", object({{"token", "t"}})},
      {"auth_logout", object({{"token", "t"}})},
      {"cloud_list_presets", object({{"token", "t"}})},
      {"cloud_save_preset", object({{"token", "t"}, {"name", "n"}, {"payload", 1}})},
      {"cloud_delete_preset", object({{"token", "t"}, {"id", "1"}})},
      {"download_update", object({{"url", "https://download.zorvelin.com/u.exe"}})},
  };
  // Matched to the calls by position, so a new command needs an entry at the same place in both
  // lists. The update check and logout answer with results, the others with errors.
  const Reply answers[] = {
      result_reply(test::versioned(
          R"({"currentVersion":"@VERSION@","latestVersion":null,"available":false,"message":"当前版本 @VERSION@。更新服务器暂时不可用。","url":null})")),
      error_reply(R"("读取公告失败：builder error")"),
      error_reply(R"("提交反馈失败：builder error")"),
      error_reply(R"("发送验证码失败：builder error")"),
      error_reply(R"("注册失败：builder error")"),
      error_reply(R"("登录失败：builder error")"),
      error_reply(R"("读取登录状态失败：builder error")"),
      result_reply("true"),
      error_reply(R"("读取云端预设失败：builder error")"),
      error_reply(R"("保存云端预设失败：builder error")"),
      error_reply(R"("删除云端预设失败：builder error")"),
      error_reply(R"("创建下载器失败：builder error")"),
  };
  for (std::size_t i = 0; i < std::size(calls); ++i)
    EXPECT_EQ(call(calls[i].first, calls[i].second), answers[i]) << calls[i].first;
  EXPECT_TRUE(http.sent().empty());
  // The download must not touch the installer's place on disk before it has a client.
  EXPECT_FALSE(std::filesystem::exists(installer()));
}

TEST_F(OnlineRequestsOnThePort, ClientErrorTextsCarryTheUrl) {
  http.on("GET", "https://api.zorvelin.com/api/announcements?limit=10", FakeHttpReply::failing(HttpErrorKind::request));
  // The body breaks off in the middle of a key and then fails. The answer must be the read
  // failure, not a complaint about broken JSON.
  FakeHttpReply broken = FakeHttpReply::with_body(200, "{\"us");
  broken.body_error = HttpErrorKind::body;
  http.on("GET", "https://api.zorvelin.com/api/auth/me", broken);
  // The x in the raw string's delimiter is needed because the text itself contains a closing
  // bracket followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(
      call("get_announcements", object({})),
      error_reply(
          R"x("读取公告失败：error sending request for url (https://api.zorvelin.com/api/announcements?limit=10)")x"));
  // This command adds no prefix of its own to a failed read.
  EXPECT_EQ(call("auth_me", object({{"token", "t"}})),
            error_reply(R"x("request or response body error for url (https://api.zorvelin.com/api/auth/me)")x"));
}

// ---- Update download ----------------------------------------------------------------

constexpr const char* kUrl = "https://download.zorvelin.com/Zorvelin-Setup.exe";

// The announced length is independent of the parts, which is how the tests below stage bodies that
// are too short or too long. Without a length the header is left out altogether.
FakeHttpReply pieces(std::uint16_t status, std::vector<std::string> parts, std::optional<std::uint64_t> length) {
  FakeHttpReply reply;
  reply.status = status;
  reply.pieces = std::move(parts);
  if (length) reply.headers.push_back({"content-length", std::to_string(*length)});
  return reply;
}

// The percent is a text because its form tells the events apart: the opening one has 0, the
// closing one 100, and those in between carry one decimal, such as 25.0.
std::string event(std::uint64_t downloaded, const char* percent, std::uint64_t total) {
  return "{\"downloaded\":" + std::to_string(downloaded) + ",\"percent\":" + percent +
         ",\"total\":" + std::to_string(total) + "}";
}

using UpdateDownload = OnlineFixture;

TEST_F(UpdateDownload, AddressTest) {
  // The test is on the exact lower-case prefix: capitals are refused, and so is an address one
  // slash short of it.
  for (const char* url : {"HTTPS://download.zorvelin.com/a.exe", "http://download.zorvelin.com/a.exe", "https:/", ""}) {
    EXPECT_EQ(call("download_update", object({{"url", url}})), error_reply(R"("更新地址必须使用 HTTPS。")")) << url;
  }
  // The refused addresses never got as far as building a client.
  EXPECT_EQ(http.builds(), 0);
  // The eight bytes alone pass the test and fail when sent.
  http.on("GET", "https://", FakeHttpReply::failing(HttpErrorKind::builder));
  EXPECT_EQ(call("download_update", object({{"url", "https://"}})),
            error_reply(R"x("下载更新失败：builder error for url (https://)")x"));
  // Counts the last address alone, which confirms again that the four refused ones sent nothing.
  EXPECT_EQ(http.sent().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(installer()));
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(UpdateDownload, FailureStatusCreatesNoFileAndSendsNoEvent) {
  // The announced length matches the nine bytes, so the status is the only reason to fail.
  http.on("GET", kUrl, pieces(404, {"not found"}, 9));
  EXPECT_EQ(call("download_update", object({{"url", kUrl}})), error_reply(R"("下载更新失败：HTTP 404")"));
  EXPECT_FALSE(std::filesystem::exists(installer()));
  EXPECT_TRUE(progress_events().empty());
  EXPECT_TRUE(processes.calls().empty());
}

TEST_F(UpdateDownload, KnownLengthEventByEventThenVerifiedAndStarted) {
  std::vector<std::string> body;
  // A different letter for each 64 KiB piece, a to p, so a lost, doubled or swapped piece changes
  // the file's content and not just its length.
  for (int i = 0; i < 16; ++i) body.push_back(std::string(65536, static_cast<char>('a' + i)));
  http.on("GET", kUrl, pieces(200, body, 1048576));
  EXPECT_EQ(call("download_update", object({{"url", kUrl}})), result_reply(json_string(path_display(installer()))));
  // An event comes once 262,144 bytes have gathered, here after every fourth piece: 262,144 of
  // 1,048,576 is 25.0. The end gives two, 100.0 for the last piece and 100 for the finished
  // download.
  EXPECT_EQ(progress_events(),
            (std::vector<std::string>{event(0, "0", 1048576), event(262144, "25.0", 1048576),
                                      event(524288, "50.0", 1048576), event(786432, "75.0", 1048576),
                                      event(1048576, "100.0", 1048576), event(1048576, "100", 1048576)}));
  std::string all;
  for (const auto& piece : body) all += piece;
  EXPECT_EQ(file_bytes(installer()), all);
  // Checked exactly once, and on the file that is started below.
  EXPECT_EQ(signature.checked(), std::vector<std::filesystem::path>{installer()});
  const std::vector<FakeProcessCall> started = processes.calls();
  ASSERT_EQ(started.size(), 1u);
  // Started detached: the command answers without waiting for the installer to finish.
  EXPECT_EQ(started[0].operation, FakeProcessCall::Operation::start_detached);
  EXPECT_EQ(started[0].program, installer());
  EXPECT_TRUE(started[0].args.empty());
  EXPECT_TRUE(started[0].hide_console);
  // Downloads run under their own total limit, not that of the API calls.
  EXPECT_EQ(http.sent().at(0).limits.total, kDownloadTimeLimits.total);
  // No authorization header goes to the download address.
  EXPECT_TRUE(http.sent().at(0).headers.empty());
}

TEST_F(UpdateDownload, WithoutLengthNoCheckAndPercentZero) {
  // 200,000 bytes are below the step and give no event, 300,000 pass it, and the single byte after
  // that starts a new step. With no total the percent stays 0.0 until the closing event says 100.
  http.on("GET", kUrl, pieces(200, {std::string(200000, 'x'), std::string(100000, 'y'), "z"}, std::nullopt));
  EXPECT_EQ(call("download_update", object({{"url", kUrl}})).kind, Reply::Kind::result);
  EXPECT_EQ(progress_events(),
            (std::vector<std::string>{event(0, "0", 0), event(300000, "0.0", 0), event(300001, "100", 0)}));
}

// A download that fails before the file is whole leaves nothing of it, nor of the
// earlier download it replaced; one refused for its announced length writes
// nothing and leaves the earlier file. A body that runs on past its announced
// length ends at the piece that passes it.
TEST_F(UpdateDownload, AFailedDownloadRemovesWhatItWrote) {
  FakeHttpReply broken = pieces(200, {"abc"}, 10);
  // Three of the ten bytes arrive before the failure, so there is something on disk to remove.
  broken.body_error = HttpErrorKind::body;
  const std::string url(kUrl);
  struct Case {
    const char* what;
    FakeHttpReply reply;
    std::string message;
    std::vector<std::string> events;
    // True when the refusal comes before the target is touched, false once the old file has given
    // way to the new one.
    bool earlier_kept;
  };
  // In the second row 1,500 bytes are still fine and 3,000 pass the announced 2,000, so the
  // message says 3000 and the third piece is never counted; no progress event goes out for the
  // piece that passes it. The cap itself is allowed: 268,435,457 is refused up front, while
  // 268,435,456 is accepted and fails later because two bytes came. A broken body reports the read
  // failure, not the missing bytes.
  const std::vector<Case> cases = {
      {"short",
       pieces(200, {std::string(1000, 'n')}, 2000),
       "更新下载不完整：1000/2000 字节，请重试。",
       {event(0, "0", 2000)},
       false},
      {"more than announced",
       pieces(200, {std::string(1500, 'a'), std::string(1500, 'b'), std::string(1500, 'c')}, 2000),
       "更新下载不完整：3000/2000 字节，请重试。",
       {event(0, "0", 2000)},
       false},
      {"broken",
       broken,
       "读取更新失败：request or response body error for url (" + url + ")",
       {event(0, "0", 10)},
       false},
      {"announced above the cap",
       pieces(200, {"MZ"}, kUpdateBodyCap + 1),
       "下载更新失败：文件过大（268435457 字节，上限 268435456 字节）",
       {},
       true},
      {"announced at the cap",
       pieces(200, {"MZ"}, kUpdateBodyCap),
       "更新下载不完整：2/268435456 字节，请重试。",
       {event(0, "0", kUpdateBodyCap)},
       false},
  };
  // Each round first puts an earlier installer of 5,000 bytes in place, so keeping, replacing and
  // removing it can be told apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(installer(), std::ios::binary) << std::string(5000, 'E'); }
    http.on("GET", kUrl, c.reply);
    // Events pile up over the rounds, so the count is taken beforehand and just the newer ones are
    // compared.
    const std::size_t earlier_events = progress_events().size();
    EXPECT_EQ(call("download_update", object({{"url", kUrl}})), error_reply(json_string(c.message)));
    if (c.earlier_kept) {
      EXPECT_EQ(file_bytes(installer()), std::string(5000, 'E'));
    } else {
      // Looks at the name itself without following a link, so a dangling link left behind would
      // count as something left.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(installer())));
    }
    const std::vector<std::string> sent = progress_events();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(earlier_events), sent.end()),
              c.events);
    // Holds for the whole loop, as the records are not cleared: a file that is not whole reaches
    // neither the signature check nor the start.
    EXPECT_TRUE(signature.checked().empty());
    EXPECT_TRUE(processes.calls().empty());
  }
}

#ifndef _WIN32
// A link at the installer's name is replaced by the downloaded file, never written through.
TEST_F(UpdateDownload, ALinkAtTheInstallersNameIsNotWrittenThrough) {
  // Stands for a file elsewhere that the link points to. Opening the installer's name for writing
  // in the plain way would follow the link and overwrite it.
  const std::filesystem::path precious = temp / "precious";
  { std::ofstream(precious, std::ios::binary) << "kept"; }
  std::filesystem::create_symlink(precious, installer());
  http.on("GET", kUrl, pieces(200, {"MZ"}, 2));
  EXPECT_EQ(call("download_update", object({{"url", kUrl}})), result_reply(json_string(path_display(installer()))));
  EXPECT_EQ(file_bytes(precious), "kept");
  // The link has to be gone, not just its target unharmed: the new file takes over the name.
  EXPECT_FALSE(std::filesystem::is_symlink(installer()));
  EXPECT_EQ(file_bytes(installer()), "MZ");
}
#endif

#ifndef _WIN32
// Without a folder given, the installer goes to the user's own folder under the
// shared temporary folder, tried by the user: made when missing; when another
// user made it first, nothing is written there, and the installer goes to the
// user's runtime folder, else to a new folder of the user's alone.
TEST_F(UpdateDownload, AsTheUserTheInstallerGoesToTheUsersOwnFolder) {
  // The test runs in two roles. As root it sets up the folders below and starts itself again as
  // another user; that second run lands in this branch and does the download.
  if (zv::testing::running_as_user()) {
    // The temporary folder is deliberately left unset, so the choice of folder under test takes
    // place.
    OnlineParts parts;
    parts.runtime = &runtime;
    parts.http = &http;
    parts.signature = &signature;
    parts.processes = &processes;
    std::vector<std::string> log;
    auto own = online_app(std::move(parts), runtime, log);
    http.on("GET", kUrl, pieces(200, {"MZ"}, 2));
    const std::uint64_t id = own->invoke("download_update", object({{"url", kUrl}}));
    ASSERT_TRUE(own->pump_until([&] { return !own->replies_for(id).empty(); }));
    // Set by the outer run for each case. The variable must exist, since a string cannot be built
    // from a null pointer.
    const std::string which = std::getenv("ZV_CASE");
    // The first choice: a folder with the user's number in its name, under the shared temporary
    // folder.
    std::filesystem::path folder = temp_dir() / ("zorvelin-" + std::to_string(::geteuid()));
    // The runtime folder is used directly, with no folder of its own inside it.
    if (which == "squatted, with a runtime folder") folder = std::getenv("XDG_RUNTIME_DIR");
    if (which == "squatted") {
      // A folder of the user's alone, made for this download beside the taken one.
      const std::string answer = own->replies_for(id).front().json;
      // Starts with the quote because the reply is a JSON string. The final dash tells the new
      // folder from the taken one, whose name ends at the number.
      const std::string prefix = "\"" + folder.string() + "-";
      ASSERT_TRUE(answer.starts_with(prefix)) << answer;
      // Cuts the folder out of the reply. With a prefix of 20 characters and a two-letter ending
      // the next slash is at index 22, so 21 characters from index 1 on are the path, without the
      // quote and the file name.
      folder = answer.substr(1, answer.find('/', prefix.size()) - 1);
      struct stat info {};
      // lstat and not stat, so a link to a folder would fail the next check.
      ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_uid, ::geteuid());
      // The mask takes in the set-id and sticky bits too, so the mode has to be exactly 0700: no
      // one but the owner may enter.
      EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    EXPECT_EQ(own->replies_for(id).front(), result_reply(json_string(path_display(folder / "Zorvelin-Update.exe"))));
    EXPECT_EQ(file_bytes(folder / "Zorvelin-Update.exe"), "MZ");
    // What follows is the root run's part; going on would try to set everything up again.
    return;
  }
  const auto user = zv::testing::test_user("zv-tester");
  const auto intruder = zv::testing::test_user("zv-intruder");
  // Both accounts are needed, one to download and one to take the folder's name first.
  if (!user || !intruder) GTEST_SKIP() << "needs root to act as other users";
  const std::filesystem::path root = temp / "users";
  // Must equal the name the inner run builds from its effective user number.
  const std::string mine = "zorvelin-" + std::to_string(user->uid);
  for (const char* shared : {"fresh", "squatted"}) {
    std::filesystem::create_directories(root / shared);
    // Like a usual shared temporary folder: anyone may create entries, but the sticky bit stops
    // the user from deleting or renaming what the intruder made.
    std::filesystem::permissions(root / shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  }
  std::filesystem::create_directories(root / "home");
  std::ofstream(root / "home" / "precious", std::ios::binary) << "kept";
  // The user may write to this file, so following the link would succeed and the change would be
  // noticed at the end; a mere permission error cannot hide the mistake.
  zv::testing::give_to(*user, root / "home" / "precious",
                       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The other user takes the expected folder name, open to everyone, and plants a link at the
  // installer's name that leads to the user's own file.
  ASSERT_EQ(zv::testing::shell_as(*intruder,
                                  "mkdir -m 0777 \"$R/squatted/" + mine +
                                      "\"; ln -s \"$R/home/precious\" \"$R/squatted/" + mine + "/Zorvelin-Update.exe\"",
                                  {"R=" + root.string()}),
            0);
  // The user's runtime folder, as the session manager makes it.
  std::filesystem::create_directories(root / "run" / "user");
  zv::testing::give_to(*user, root / "run" / "user", std::filesystem::perms::owner_all);
  const std::string runtime = "XDG_RUNTIME_DIR=" + (root / "run" / "user").string();
  struct Case {
    const char* what;
    const char* shared;
    std::vector<std::string> env;
  };
  // The first text of each row travels to the inner run as ZV_CASE and is compared there word for
  // word, so a renamed case has to be changed in both places.
  const std::vector<Case> cases = {
      {"fresh", "fresh", {}},
      {"squatted", "squatted", {}},
      {"squatted, with a runtime folder", "squatted", {runtime}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = c.env;
    // Points the inner run at this case's shared folder instead of the system's.
    env.push_back("TMPDIR=" + (root / c.shared).string());
    env.push_back(std::string("ZV_CASE=") + c.what);
    // Exit status 0 means that the checks in the inner run passed; its failures show up here as
    // another number.
    EXPECT_EQ(zv::testing::rerun_as(*user, env), 0);
  }
  // Checked after the three cases together, so no single one may have written through the planted
  // link.
  EXPECT_EQ(file_bytes(root / "home" / "precious"), "kept");
  EXPECT_EQ(file_bytes(root / "fresh" / mine / "Zorvelin-Update.exe"), "MZ");
}
#endif

TEST_F(UpdateDownload, UnverifiedIsNotStartedAndAStartFailureIsReported) {
  http.on("GET", kUrl, pieces(200, {"MZ"}, 2));
  // The check runs after the download is complete, so the file stays on disk, as the content check
  // below shows, but is not started.
  signature.failure = "signature broken";
  EXPECT_EQ(call("download_update", object({{"url", kUrl}})), error_reply(R"("启动安装程序失败：signature broken")"));
  EXPECT_TRUE(processes.calls().empty());
  EXPECT_EQ(file_bytes(installer()), "MZ");

  signature.failure.reset();
  processes.on_start_detached = [](const FakeProcessCall&) -> Expected<void, ProcessError> {
    // Carries a text but no system code, so there is no second attempt with more rights: one start
    // is recorded, and its text goes behind the same prefix as the signature failure.
    return unexpected(ProcessError{"Exec format error (os error 8)"});
  };
  EXPECT_EQ(call("download_update", object({{"url", kUrl}})),
            error_reply(R"x("启动安装程序失败：Exec format error (os error 8)")x"));
  EXPECT_EQ(processes.calls().size(), 1u);
  EXPECT_EQ(file_bytes(installer()), "MZ");
}

// The installer asks for administrator rights itself: started without them it is
// refused with 740 and goes through the consent prompt instead.
TEST_F(UpdateDownload, AnInstallerThatNeedsTheRightsGoesThroughTheConsentPrompt) {
  http.on("GET", kUrl, pieces(200, {"MZ"}, 2));
  processes.on_start_detached = [](const FakeProcessCall&) -> Expected<void, ProcessError> {
    // The number beside the text is what leads to the second way of starting; in the test before
    // this one it was absent and the failure was final.
    return unexpected(ProcessError{os_error_text(740), 740});
  };
  const Reply started = call("download_update", object({{"url", kUrl}}));
  EXPECT_EQ(started.kind, Reply::Kind::result) << started.json;
  auto calls = processes.calls();
  // The refused plain start comes first and the elevated one second, each recorded once.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].operation, FakeProcessCall::Operation::run_elevated_in);
  EXPECT_EQ(calls[1].program, installer());
  EXPECT_TRUE(calls[1].args.empty());
  // Does not wait for the elevated program either, matching the detached start.
  EXPECT_FALSE(calls[1].wait);

  processes.on_run_elevated_in = [](const FakeProcessCall&) -> Expected<std::uint32_t, ElevatedRunError> {
    // When the user declines the prompt, the command fails with the system's text for 1223 and not
    // with that for 740.
    return unexpected(ElevatedRunError{ElevatedRunFailure::cancelled, 1223});
  };
  EXPECT_EQ(call("download_update", object({{"url", kUrl}})),
            error_reply("\"启动安装程序失败：" + os_error_text(1223) + "\""));
}

TEST_F(UpdateDownload, UnwritableFolder) {
  std::filesystem::remove_all(temp);  // the folder is gone: the file cannot be created
  http.on("GET", kUrl, pieces(200, {"MZ"}, 2));
  const Reply answer = call("download_update", object({{"url", kUrl}}));
  EXPECT_EQ(answer.kind, Reply::Kind::error);
  // A search limited to position 0, which means "starts with". The rest is the system's wording
  // and differs between platforms.
  EXPECT_EQ(answer.json.rfind("\"保存更新失败：", 0), 0u) << answer.json;
  EXPECT_NE(answer.json.find(" (os error "), std::string::npos) << answer.json;
  // The file is created before the opening event is sent, so a folder that is gone produces no
  // progress at all.
  EXPECT_TRUE(progress_events().empty());
}

// ---- Progress cadences ----------------------------------------------------------------

TEST(ProgressTracker, Cadences) {
  struct Row {
    const char* label;
    std::uint64_t total;
    std::uint64_t piece;
    std::uint64_t pieces;
    std::uint64_t last;               // the size of the last piece, 0: like the others
    std::vector<std::string> events;  // after pieces only: "downloaded percent"
  };
  // An event is due when a step of 262,144 bytes is full or the total is reached. Pieces of
  // 100,000 therefore report at 300,000, 600,000 and 900,000, and again at 1,000,000 because that
  // is the total. Six pieces of 16,384 and one of 1,696 make 100,000, below the step, so just the
  // end reports. A total of 0 means unknown and never counts as reached. Past the total the
  // percent stops at 100.0: 16 of 10 is not 160.0.
  const Row rows[] = {
      {"100,000 in 16,384", 100000, 16384, 7, 1696, {"100000 100.0"}},
      {"1 MiB in 64 KiB", 1048576, 65536, 16, 0, {"262144 25.0", "524288 50.0", "786432 75.0", "1048576 100.0"}},
      {"pieces of 100,000", 1000000, 100000, 10, 0, {"300000 30.0", "600000 60.0", "900000 90.0", "1000000 100.0"}},
      {"no length", 0, 100000, 6, 0, {"300000 0.0", "600000 0.0"}},
      {"one byte short of a step", 0, 262143, 1, 0, {}},
      {"a step exactly", 0, 262144, 1, 0, {"262144 0.0"}},
      {"a third of the way", 3, 1, 3, 0, {"3 100.0"}},
      {"past the total", 10, 8, 2, 0, {"16 100.0"}},
  };
  for (const Row& row : rows) {
    // A tracker holds the running count of one download, so each row needs a fresh one.
    ProgressTracker tracker(row.total);
    EXPECT_EQ(tracker.first_event(), event(0, "0", row.total)) << row.label;
    std::vector<std::string> seen;
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < row.pieces; ++i) {
      // Replaces the size of the final piece where the row gives one; 0 means that it is like the
      // others.
      const std::uint64_t size = (i + 1 == row.pieces && row.last != 0) ? row.last : row.piece;
      sum += size;
      // Most pieces give nothing back, so just the events that are due are collected.
      if (auto e = tracker.add_piece(size)) seen.push_back(*e);
    }
    std::vector<std::string> expected;
    for (const std::string& e : row.events) {
      // Splits an entry such as "300000 30.0" into the byte count and the percent, which stays a
      // text so that its decimal is compared too.
      const auto blank = e.find(' ');
      expected.push_back(event(std::stoull(e.substr(0, blank)), e.substr(blank + 1).c_str(), row.total));
    }
    EXPECT_EQ(seen, expected) << row.label;
    // The closing event always says 100, also for an unknown total, and reports the bytes that
    // really came, 16 in the row that passes its total.
    EXPECT_EQ(tracker.last_event(), event(sum, "100", row.total)) << row.label;
  }
}

}  // namespace
}  // namespace zv::online::testing

namespace zv::online::testing {
namespace {

// The online bodies over `http` on `runtime`, with the process port and signature check given.
std::unique_ptr<shell::fake::FakeApp> app_on(app::AsyncRuntime& runtime, HttpClientFactory& http,
                                             FakeCodeSignature& signature, FakeProcesses& processes,
                                             std::vector<std::string>& shell_log) {
  // The parts hold plain pointers, so the caller has to keep the run time and the three fakes
  // alive for as long as tasks may use them.
  OnlineParts parts;
  parts.runtime = &runtime;
  parts.http = &http;
  parts.signature = &signature;
  parts.processes = &processes;
  return online_app(std::move(parts), runtime, shell_log);
}

// A client whose first download stays in its send until the test lets it go.
class GatedHttp final : public HttpClientFactory {
 public:
  // Clients share the factory's log and gate, so the order of sends can be followed across several
  // of them.
  Expected<std::unique_ptr<HttpClient>, HttpError> build() override { return std::make_unique<Client>(*this); }

  void wait_until_first_sends() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The first log entry is written inside send, so once this returns the first request is known
    // to be waiting there or about to.
    changed_.wait(lock, [&] { return !log_.empty(); });
  }
  void open_gate() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so a send that has just looked at the flag cannot miss the wake-up. The
    // gate stays open for good.
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> log() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, since other threads may still be adding entries.
    return log_;
  }

 private:
  class Response final : public HttpResponse {
   public:
    Response(GatedHttp& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    std::uint16_t status() const override { return 200; }
    // Matches the single byte that next_piece delivers; any other number would make the download
    // incomplete.
    std::optional<std::uint64_t> content_length() const override { return 1; }
    const std::vector<HttpHeader>& headers() const override { return headers_; }
    const std::string& url() const override { return name_; }
    // An empty body, which is enough here: the API calls that use this client are tested for when
    // they answer, not for what they decode.
    Expected<std::string, HttpError> text() override { return std::string(); }
    Expected<std::optional<std::string>, HttpError> next_piece() override {
      if (done_) {
        const std::lock_guard<std::mutex> lock(owner_.mutex_);
        // Written when the reader asks again after the only piece, so "end" marks a body read
        // through to its end and not just a request sent.
        owner_.log_.push_back("end " + name_);
        return std::optional<std::string>();
      }
      done_ = true;
      // The last character of the address is the body, so the file on disk tells which download
      // wrote it.
      return std::optional<std::string>(name_.substr(name_.size() - 1));
    }

   private:
    GatedHttp& owner_;
    std::string name_;
    std::vector<HttpHeader> headers_;
    bool done_ = false;
  };

  class Client final : public HttpClient {
   public:
    explicit Client(GatedHttp& owner) : owner_(owner) {}
    Expected<std::unique_ptr<HttpResponse>, HttpError> send(const HttpRequest& request) override {
      std::unique_lock<std::mutex> lock(owner_.mutex_);
      // Decided under the lock and before the entry is added, so exactly one request finds the log
      // empty and waits.
      const bool first = owner_.log_.empty();
      owner_.log_.push_back("send " + request.url);
      owner_.changed_.notify_all();
      // Waiting gives up the mutex, so a second send could log itself meanwhile. That is what
      // makes a missing turn visible in the log.
      if (first) owner_.changed_.wait(lock, [&] { return owner_.open_; });
      return std::make_unique<Response>(owner_, request.url);
    }

   private:
    GatedHttp& owner_;
  };

  // Mutable because log() is const and still has to lock.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  bool open_ = false;
};

TEST(UpdateDownloadTurns, ASecondDownloadWaitsForTheFirst) {
  const std::filesystem::path temp = std::filesystem::temp_directory_path() / "zv-online-turns";
  // The folder's name is fixed, so remains of an earlier run are cleared away first.
  std::filesystem::remove_all(temp);
  std::filesystem::create_directories(temp);
  GatedHttp http;
  FakeProcesses processes;
  FakeCodeSignature signature;
  std::vector<std::string> shell_log;
  {
    // The application outlives the run time, whose tasks answer into it.
    std::unique_ptr<shell::fake::FakeApp> app_holder;
    app::AsyncRuntime runtime{2, 4};
    OnlineParts parts;
    parts.runtime = &runtime;
    parts.http = &http;
    parts.signature = &signature;
    parts.processes = &processes;
    // Both downloads get the same folder and hence the same file name, which is why they must take
    // turns.
    parts.temp_folder = [temp] { return temp; };
    app_holder = online_app(std::move(parts), runtime, shell_log);
    shell::fake::FakeApp& fake_app = *app_holder;

    const std::uint64_t first = fake_app.invoke("download_update", object({{"url", "https://d/1"}}));
    // Without this wait the second call might reach the client first and be the one held at the
    // gate, and the expected order would not be certain.
    http.wait_until_first_sends();
    const std::uint64_t second = fake_app.invoke("download_update", object({{"url", "https://d/2"}}));
    // Opened after the second call was made, so both downloads are under way while the first is
    // held.
    http.open_gate();
    ASSERT_TRUE(fake_app.pump_until(
        [&] { return !fake_app.replies_for(first).empty() && !fake_app.replies_for(second).empty(); }));
    EXPECT_EQ(fake_app.replies_for(first).at(0).kind, shell::Reply::Kind::result);
    EXPECT_EQ(fake_app.replies_for(second).at(0).kind, shell::Reply::Kind::result);
  }
  // Without turns the second would send while the first still waits at the gate.
  EXPECT_EQ(http.log(),
            (std::vector<std::string>{"send https://d/1", "end https://d/1", "send https://d/2", "end https://d/2"}));
  // The later download replaced the file of the earlier one: its single byte is the 2 that ends
  // its address.
  EXPECT_EQ(file_bytes(temp / "Zorvelin-Update.exe"), "2");
  std::filesystem::remove_all(temp);
}

// One worker only: a call that waits on the network must leave it to the others.
TEST(OnlineCallsOnTheRunTime, AStalledCallHoldsNoWorker) {
  // Declared outside the inner block with the other fakes, so they outlast the run time that uses
  // them.
  GatedHttp http;
  FakeProcesses processes;
  FakeCodeSignature signature;
  std::vector<std::string> shell_log;
  std::unique_ptr<shell::fake::FakeApp> app_holder;
  {
    app::AsyncRuntime runtime{1, 3};
    // Should the call hold the worker after all, the run time can still end.
    struct OpenAtEnd {
      // Declared after the run time and therefore destroyed before it. A failed ASSERT that leaves
      // the block early still opens the gate, and the held send can return.
      GatedHttp& http;
      ~OpenAtEnd() { http.open_gate(); }
    } open_at_end{http};
    app_holder = app_on(runtime, http, signature, processes, shell_log);
    shell::fake::FakeApp& fake_app = *app_holder;

    // Logout answers true for any outcome, so its final reply is known although this client's body
    // is empty.
    const std::uint64_t stalled = fake_app.invoke("auth_logout", object({{"token", "t"}}));
    http.wait_until_first_sends();
    const std::uint64_t quick = fake_app.invoke("get_announcements", object({}));
    // With the single worker blocked in the first call, this reply would never come.
    ASSERT_TRUE(fake_app.pump_until([&] { return !fake_app.replies_for(quick).empty(); }));
    // Confirms that the quick answer came while the first call was still held, and not after it.
    EXPECT_TRUE(fake_app.replies_for(stalled).empty());
    http.open_gate();
    ASSERT_TRUE(fake_app.pump_until([&] { return !fake_app.replies_for(stalled).empty(); }));
    EXPECT_EQ(fake_app.replies_for(stalled).at(0), result_reply("true"));
  }
}

// Outside programs that hang (a setup program with no time limit) fill the
// blocking pool: sign-in and the presets still answer from the network pool.
TEST(OnlineCallsOnTheRunTime, NetworkCallsNeverWaitBehindOutsidePrograms) {
  FakeHttp http;
  http.on("POST", "https://api.zorvelin.com/api/auth/login",
          FakeHttpReply::with_body(200, R"({"token":"t1","user":{"id":"u1","email":"a@b.c","createdAt":"2026"}})"));
  // A refusal gives a short fixed text, so the reply can be compared in full.
  http.on("GET", "https://api.zorvelin.com/api/presets", FakeHttpReply::with_body(500, ""));
  FakeProcesses processes;
  FakeCodeSignature signature;
  std::vector<std::string> shell_log;
  std::mutex mutex;
  std::condition_variable changed;
  // These are captured by reference in the blocking tasks, so they stand before the run time and
  // live longer than it.
  bool released = false;
  int hanging = 0;
  std::unique_ptr<shell::fake::FakeApp> app_holder;
  {
    app::AsyncRuntime runtime{2, 2, 2};
    // Released however the test ends, so the run time can end.
    struct ReleaseAtEnd {
      std::function<void()> release;
      // Runs before the run time is destroyed, as it was declared later; without it the two tasks
      // would wait forever and the run time could not end.
      ~ReleaseAtEnd() { release(); }
    } release_at_end{[&] {
      {
        // The lock is dropped before the notify, so a woken task can take it at once.
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
      }
      changed.notify_all();
    }};
    for (int i = 0; i < 2; ++i) {
      runtime.spawn_blocking<bool>(
          [&] {
            std::unique_lock<std::mutex> lock(mutex);
            // Counted under the mutex before the wait starts, which lets the test know that the
            // task holds its thread.
            ++hanging;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            return true;
          },
          [](bool) {});
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Goes on when both tasks are really running. Calls made sooner might find a free place in
      // the pool, and the test would prove nothing.
      changed.wait(lock, [&] { return hanging == 2; });
    }
    app_holder = app_on(runtime, http, signature, processes, shell_log);
    shell::fake::FakeApp& fake_app = *app_holder;
    const std::uint64_t login = fake_app.invoke("email_login", object({{"email", "a@b.c"}, {"password", "p"}}));
    const std::uint64_t presets = fake_app.invoke("cloud_list_presets", object({{"token", "t1"}}));
    // A check that does not end the test: if a reply is missing, the comparisons below still run
    // and show which of the two it was.
    EXPECT_TRUE(fake_app.pump_until(
        [&] { return !fake_app.replies_for(login).empty() && !fake_app.replies_for(presets).empty(); }));
    // Compares the whole list, so a second reply to the same call would fail as well.
    EXPECT_EQ(fake_app.replies_for(presets), std::vector<Reply>{error_reply(R"("读取云端预设失败：HTTP 500")")});
    // What login answers is covered by the outcome table; here it matters that it answered, and
    // once.
    EXPECT_EQ(fake_app.replies_for(login).size(), 1u);
  }
}

}  // namespace
}  // namespace zv::online::testing
