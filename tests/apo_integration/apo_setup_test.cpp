/*
 * Checks how the output of the setup program becomes a command's answer, first on the parsing
 * functions alone and then through the dispatcher with a fake program in the resource folder. A
 * run's exit code picks between a reply and an error text, and the reply is then searched for its
 * flags and mode. Install, uninstall and restart are followed by a status run whose reply decides
 * true or false, but only if the first run succeeded. The fake logs its arguments, so the tests
 * can compare the exact sequence of runs.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "apo_fixture.h"
#include "apo_integration/apo_setup.h"
#include "fake_setup_program.h"

namespace zv::testing {
namespace {

using Runs = std::vector<std::vector<std::string>>;

// The quotes inside the raw string belong to the text, because errors are compared as JSON.
constexpr const char* kMissing = R"("安装包缺少 ZorvelinApoSetup.exe。")";

// The three flags are found as substrings anywhere in the reply, while the mode must start a line
// and runs to that line's end.
TEST(ApoSetupReply, StatusReplies) {
  struct Case {
    const char* reply;  // as the commands see it: already trimmed
    ApoDetails details;
  };
  // `APO_STATUS|10` counts as installed because it contains `APO_STATUS|1`, whereas an indented
  // `APO_MODE|sfx` gives an empty mode. Matching is case sensitive, and a further bar stays in the
  // mode, as in `SFX|2`.
  const Case cases[] = {
      {"APO_STATUS|1\r\nAPO_PRE|0\r\nAPO_POST|1\r\nAPO_MODE|sfx", {true, false, true, "sfx"}},
      // The first line that begins with the prefix, not the first that holds it.
      {"text APO_MODE|efx\nAPO_MODE|lfx\nAPO_MODE|sfx", {false, false, false, "lfx"}},
      {"APO_MODE|", {false, false, false, ""}},
      {"", {false, false, false, ""}},
      {"APO_STATUS|1\n  APO_MODE|sfx", {true, false, false, ""}},
      // Blanks inside and at the end of a line that is not the last stay.
      {"APO_MODE|a b  \nAPO_STATUS|1", {true, false, false, "a b  "}},
      // Only the one carriage return before the line feed ends the line.
      {"APO_MODE|x\r\r\nAPO_POST|1", {false, false, true, "x\r"}},
      {"APO_STATUS|10", {true, false, false, ""}},
      {"APO_PRE|1 APO_POST|1", {false, true, true, ""}},
      {"apo_status|1\nAPO_STATUS|0\nAPO_MODE|SFX|2", {false, false, false, "SFX|2"}},
  };
  for (const Case& c : cases) {
    const ApoDetails got = parse_apo_details(c.reply);
    EXPECT_EQ(serialize_apo_details(got), serialize_apo_details(c.details)) << c.reply;
    // The short check used for true or false answers has to agree with the full parse on each
    // reply.
    EXPECT_EQ(apo_reply_installed(c.reply), c.details.installed) << c.reply;
  }
}

// Exit code 0 yields trimmed standard output. Any other code yields trimmed standard error or, if
// nothing is left of that, trimmed standard output, which may be empty too.
TEST(ApoSetupReply, ExitCodeDecidesBetweenReplyAndErrorText) {
  struct Case {
    ProcessOutput run;
    bool ok;
    std::string text;
  };
  // The ideographic space (E3 80 80) is trimmed as a blank and the invalid byte FF becomes U+FFFD.
  // The byte order mark and the zero width space are not blanks and stay.
  const Case cases[] = {
      {{0, "  APO_STATUS|1 \r\n", "warning"}, true, "APO_STATUS|1"},
      {{2, "details", "denied\n"}, false, "denied"},
      {{2, " details \n", " \n\t"}, false, "details"},
      {{2, "", ""}, false, ""},
      {{0xC0000005u, "\xe3\x80\x80out\xff\xe3\x80\x80", ""}, false, "out\xef\xbf\xbd"},
      {{0, "\xef\xbb\xbf\xe2\x80\x8bok", "x"}, true, "\xef\xbb\xbf\xe2\x80\x8bok"},
  };
  for (const Case& c : cases) {
    const auto reply = apo_setup_reply(c.run);
    // Stops here on a mismatch, as the next line reads the value or the error according to which
    // one is present.
    ASSERT_EQ(reply.has_value(), c.ok) << c.run.stdout_bytes;
    EXPECT_EQ(reply ? *reply : reply.error(), c.text) << c.run.stdout_bytes;
  }
}

// Makes this process's standard input a pipe whose writing end it keeps open
// until destroyed, so that a child handed that input would wait for its end;
// the old standard input comes back afterwards.
class OpenStandardInput {
 public:
  OpenStandardInput() {
    int ends[2];
    // Close-on-exec keeps both pipe ends out of a started child.
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The copy is placed at descriptor 3 or above, clear of the standard streams, and is not
    // passed on to children.
    saved_ = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    EXPECT_GE(saved_, 0);
    // `dup2` leaves descriptor 0 without close-on-exec, so a child that is given no other input
    // really would inherit this pipe.
    EXPECT_EQ(::dup2(ends[0], 0), 0);
    ::close(ends[0]);
    writer_ = ends[1];
  }
  ~OpenStandardInput() {
    ::close(writer_);
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  // A copy would close and restore the same descriptors a second time.
  OpenStandardInput(const OpenStandardInput&) = delete;
  OpenStandardInput& operator=(const OpenStandardInput&) = delete;

 private:
  int saved_ = -1;
  int writer_ = -1;
};

class ApoSetupTest : public ApoFixture {
 protected:
  // A fresh resource folder with the fake setup program in it.
  FakeSetupProgram fresh_program() {
    // A new folder for each program keeps the answers and logged runs of one case out of the next.
    const fs::path folder = root / ("resources-" + std::to_string(++folders_));
    fs::create_directories(folder);
    // Takes effect without `make_app`, as the folder is looked up when a command runs.
    app->resource_folder = folder;
    FakeSetupProgram program(folder);
    program.install();
    return program;
  }

  int folders_ = 0;
};

TEST_F(ApoSetupTest, NoSetupProgramStartsNothing) {
  const char* commands[][2] = {
      {"zorvelin_apo_status", "{}"},
      {"zorvelin_apo_details", R"({"device":"D"})"},
      {"install_zorvelin_apo", R"({"device":"D","mode":"efx"})"},
      {"uninstall_zorvelin_apo", "{}"},
      {"restart_audio_service", "{}"},
  };
  // The fixture has already created this folder and the application points to it, so only the
  // entry inside changes.
  const fs::path folder = root / "resources";
  // Nothing there; a folder of that name; a link to nothing.
  for (int variant = 0; variant < 3; ++variant) {
    // Clears what the previous variant left; for a link this removes the link itself.
    fs::remove_all(folder / "ZorvelinApoSetup.exe");
    if (variant == 1) fs::create_directories(folder / "ZorvelinApoSetup.exe");
    if (variant == 2) fs::create_symlink(folder / "gone", folder / "ZorvelinApoSetup.exe");
    for (const auto& command : commands) {
      // Only an existing regular file counts as the program, so all three variants give the same
      // answer for each command.
      EXPECT_EQ(call(command[0], command[1]), error(kMissing)) << command[0] << " " << variant;
    }
  }
  // The shell cannot name its resource folder: its own text.
  app->resource_folder.reset();
  EXPECT_EQ(call("install_zorvelin_apo"), error(R"("no resource folder")"));
}

TEST_F(ApoSetupTest, ScenariosAgainstTheArgumentLog) {
  // What the fake prints and returns for one subcommand. A subcommand without an entry still has
  // to succeed, since several cases leave out install and expect status to follow.
  struct Answer {
    const char* command;
    const char* out;
    const char* err;
    int code;
  };
  // `runs` lists the expected argument vectors in order. An empty string in it is an argument that
  // was passed, not one left out: status without a device is `{"status", ""}`, while restart is a
  // lone `{"restart"}`.
  struct Case {
    const char* name;
    const char* command;
    const char* arguments;
    std::vector<Answer> answers;
    shell::Reply reply;
    Runs runs;
  };
  // A missing or null mode becomes `sfx` and a missing or null device the empty string, but a
  // given empty mode is passed on as it is. Blanks around a device name survive too.
  const Case cases[] = {
      {"install with the defaults",
       "install_zorvelin_apo",
       "{}",
       {{"install", "done", "", 0}, {"status", "APO_STATUS|1", "", 0}},
       result("true"),
       {{"install", "", "sfx"}, {"status", ""}}},
      {"device and mode passed as they are",
       "install_zorvelin_apo",
       R"j({"device":"Headphones (USB Audio)","mode":"efx"})j",
       {{"status", "APO_MODE|efx", "", 0}},
       result("false"),
       {{"install", "Headphones (USB Audio)", "efx"}, {"status", "Headphones (USB Audio)"}}},
      {"null device and mode",
       "install_zorvelin_apo",
       R"({"device":null,"mode":null})",
       {{"status", "APO_STATUS|1", "", 0}},
       result("true"),
       {{"install", "", "sfx"}, {"status", ""}}},
      {"empty mode stays empty",
       "install_zorvelin_apo",
       R"({"mode":"","device":" d "})",
       {},
       result("false"),
       {{"install", " d ", ""}, {"status", " d "}}},
      {"failed install runs no status",
       "install_zorvelin_apo",
       "{}",
       {{"install", "", "no rights\n", 3}},
       error(R"("no rights")"),
       {{"install", "", "sfx"}}},
      {"status failing after install",
       "install_zorvelin_apo",
       "{}",
       {{"status", "", "status broke", 1}},
       error(R"("status broke")"),
       {{"install", "", "sfx"}, {"status", ""}}},
      {"uninstall, then no longer installed",
       "uninstall_zorvelin_apo",
       R"({"device":"D","mode":"efx"})",
       {{"status", "APO_PRE|1\nAPO_MODE|sfx", "", 0}},
       result("false"),
       {{"uninstall", "D"}, {"status", "D"}}},
      {"uninstall, still installed",
       "uninstall_zorvelin_apo",
       "{}",
       {{"status", "APO_STATUS|1", "", 0}},
       result("true"),
       {{"uninstall", ""}, {"status", ""}}},
      {"failed uninstall runs no status",
       "uninstall_zorvelin_apo",
       "{}",
       {{"uninstall", "busy", "", 1}},
       error(R"("busy")"),
       {{"uninstall", ""}}},
      {"restart, then status without a device",
       "restart_audio_service",
       R"({"device":"D"})",
       {{"status", "APO_STATUS|1", "", 0}},
       result("true"),
       {{"restart"}, {"status", ""}}},
      {"failed restart runs no status",
       "restart_audio_service",
       "{}",
       {{"restart", "", "", 5}},
       error(R"("")"),
       {{"restart"}}},
      {"status is a substring test",
       "zorvelin_apo_status",
       R"({"device":"D"})",
       {{"status", "APO_STATUS|10", "", 0}},
       result("true"),
       {{"status", "D"}}},
      {"details of a CRLF reply",
       "zorvelin_apo_details",
       "{}",
       {{"status", "APO_STATUS|1\r\nAPO_PRE|0\r\nAPO_POST|1\r\nAPO_MODE|sfx\r\n", "", 0}},
       result(R"({"installed":true,"pre":false,"post":true,"mode":"sfx"})"),
       {{"status", ""}}},
      {"exit 0 ignores standard error",
       "zorvelin_apo_details",
       R"({"device":null})",
       {{"status", "APO_MODE|lfx", "something failed", 0}},
       result(R"({"installed":false,"pre":false,"post":false,"mode":"lfx"})"),
       {{"status", ""}}},
      {"non-zero exit: standard error",
       "zorvelin_apo_details",
       "{}",
       {{"status", "details", "denied", 2}},
       error(R"("denied")"),
       {{"status", ""}}},
      {"non-zero exit: standard output",
       "zorvelin_apo_status",
       "{}",
       {{"status", "details\n", " \n ", 2}},
       error(R"("details")"),
       {{"status", ""}}},
      {"non-zero exit: both empty",
       "zorvelin_apo_status",
       "{}",
       {{"status", "", "", 2}},
       error(R"("")"),
       {{"status", ""}}},
      {"a device that is no text runs nothing",
       "install_zorvelin_apo",
       R"({"device":7})",
       {},
       error("<argument error>"),
       {}},
  };
  for (const Case& c : cases) {
    const FakeSetupProgram program = fresh_program();
    for (const Answer& a : c.answers) program.answer(a.command, a.out, a.err, a.code);
    const shell::Reply reply = call(c.command, c.arguments);
    // A marker rather than a real answer: only the start of the message is compared, leaving the
    // wording after the colon open.
    if (c.reply.json == "<argument error>") {
      EXPECT_EQ(reply.kind, shell::Reply::Kind::error) << c.name;
      EXPECT_TRUE(reply.json.starts_with("\"invalid args `device` for command `install_zorvelin_apo`: "))
          << c.name << ": " << reply.json;
    } else {
      EXPECT_EQ(reply, c.reply) << c.name;
    }
    // Checked after failures as well, where a status run following a failed step would show up as
    // an extra entry.
    EXPECT_EQ(program.runs(), c.runs) << c.name;
  }
}

TEST_F(ApoSetupTest, LargeOutputOnBothPipesAndEmptyStandardInput) {
  const FakeSetupProgram program = fresh_program();
  // 200 KiB is more than a Linux pipe holds by default (64 KiB), so a caller that drained one pipe
  // to its end before the other would leave the child blocked on writing.
  const std::string err(200 * 1024, 'e');
  program.answer("status", std::string(200 * 1024, 'o') + "\nAPO_STATUS|1\n", err);
  EXPECT_EQ(call("zorvelin_apo_status"), result("true"));
  // The same output with exit code 1 now has to return all of standard error, not a shortened
  // text.
  program.answer("status", std::string(200 * 1024, 'o'), err, 1);
  EXPECT_EQ(call("zorvelin_apo_status"), error("\"" + err + "\""));

  // A setup program that reads its standard input meets its end at once, even
  // while the program's own standard input is a pipe that stays open.
  program.answer("status", "APO_STATUS|1");
  program.read_standard_input("status");
  {
    // Held only for this block, so the real standard input is back before the test ends.
    const OpenStandardInput held;
    // The prepared answer has no mode line; `stdin 0` comes from the fake having read its input
    // and found nothing.
    EXPECT_EQ(call("zorvelin_apo_details"), result(R"({"installed":true,"pre":false,"post":false,"mode":"stdin 0"})"));
  }
}

}  // namespace
}  // namespace zv::testing
